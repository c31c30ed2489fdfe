/*
 * Shell and address helpers for the namespace tests. Sh and ShOut run commands through the shell.
 * FreeSubnets scans the machine's IPv4 addresses for unused 198.18.N prefixes. Canonical6 rewrites
 * IPv6 text by parsing it and printing it again.
 */
#include "testing/netns_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>

#include <cstdlib>

namespace pv::testing {

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string ShOut(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

std::vector<int> FreeSubnets(size_t count) {
  std::string addrs = ShOut("ip -4 -o addr show");
  std::vector<int> free;
  for (int n = 0; n < 16 && free.size() < count; n++)
    if (addrs.find(" 198.18." + std::to_string(n) + ".") == std::string::npos) free.push_back(n);
  return free;
}

std::string Canonical6(const std::string& text) {
  in6_addr a{};
  char out[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1 || !inet_ntop(AF_INET6, &a, out, sizeof out)) return text;
  return out;
}

}  // namespace pv::testing

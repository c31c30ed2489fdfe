#pragma once
// What the network-namespace tests share: shell commands, the free test
// subnets and IPv6 addresses written the way the program writes them.

#include <string>
#include <vector>

namespace pv::testing {

/// Runs cmd through the shell; its exit status as system() gives it.
int Sh(const std::string& cmd);
/// Runs cmd through the shell and returns what it wrote to standard output.
std::string ShOut(const std::string& cmd);
/// Up to count values of N (N < 16) such that no address of this machine
/// lies in 198.18.N.0/24, in increasing order. A machine may hold an address
/// of its own in that range, and a connection to a local address never
/// reaches a namespace.
std::vector<int> FreeSubnets(size_t count);
/// The IPv6 address as inet_ntop writes it (fd00:198:0::2 is fd00:198::2);
/// text that is no IPv6 address comes back unchanged.
std::string Canonical6(const std::string& text);

}  // namespace pv::testing

// A stand-in encoder for the Windows tests: connects to a source input,
// sends a source request like an Icecast source client, then streams
// filler at about 16 KB/s (a 128 kbit/s stream) until its time is up.
// Built as a Windows program and run under wine, so that the IP Helper
// table shows a wine process's outbound stream.
//
//   standin_encoder HOST PORT SECONDS

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: standin_encoder HOST PORT SECONDS\n");
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(argv[1], argv[2], &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "standin_encoder: cannot resolve %s\n", argv[1]);
    return 1;
  }
  SOCKET s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (s == INVALID_SOCKET || connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) != 0) {
    std::fprintf(stderr, "standin_encoder: connect failed: %d\n", WSAGetLastError());
    return 1;
  }
  freeaddrinfo(res);
  std::string hello = "SOURCE /live HTTP/1.0\r\nAuthorization: Basic c291cmNlOnRlc3Q=\r\n"
                      "Content-Type: audio/mpeg\r\nUser-Agent: standin-encoder\r\n\r\n";
  send(s, hello.data(), static_cast<int>(hello.size()), 0);
  std::printf("streaming\n");
  std::fflush(stdout);
  const int seconds = std::atoi(argv[3]);
  const std::string chunk(1600, '\x55');  // 1/10 s of 128 kbit/s
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (send(s, chunk.data(), static_cast<int>(chunk.size()), 0) == SOCKET_ERROR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  closesocket(s);
  WSACleanup();
  return 0;
}

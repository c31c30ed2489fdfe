#pragma once
// Serves a test's httplib server on 127.0.0.1 at a free port, on a thread
// of its own: the real HTTP peer of the Now Playing, HTTP client, upload,
// controller and console tests. Declare it after the server it serves, so
// that it stops and joins before the server goes.

#include <string>
#include <thread>

#include <httplib.h>

namespace pv::testing {

class HttpServerThread {
 public:
  HttpServerThread() = default;
  ~HttpServerThread() { Stop(); }
  HttpServerThread(const HttpServerThread&) = delete;
  HttpServerThread& operator=(const HttpServerThread&) = delete;

  /// Binds srv (its routes already set) and serves it until Stop. Waits at
  /// most 5 s for the server to run; false when it could not bind or start.
  bool Start(httplib::Server& srv);
  /// Stops the server and joins its thread; a second call does nothing.
  void Stop();

  int Port() const { return port_; }
  /// "http://127.0.0.1:PORT" (or another scheme).
  std::string Base(const char* scheme = "http") const;

 private:
  httplib::Server* srv_ = nullptr;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pv::testing

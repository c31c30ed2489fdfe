#include "testing/http_server_thread.h"

#include <chrono>

namespace pv::testing {

bool HttpServerThread::Start(httplib::Server& srv) {
  Stop();
  port_ = srv.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  srv_ = &srv;
  thread_ = std::thread([&srv] { srv.listen_after_bind(); });
  // stop() only ends a server that already runs, so wait until it does.
  for (int i = 0; i < 500 && !srv.is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return srv.is_running();
}

void HttpServerThread::Stop() {
  if (srv_) srv_->stop();
  if (thread_.joinable()) thread_.join();
  srv_ = nullptr;
}

std::string HttpServerThread::Base(const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace pv::testing

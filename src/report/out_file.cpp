#include "report/out_file.h"

namespace pv {

// Moving and closing are the same everywhere; the platform files hold only
// the system calls (opening, writing, close()).
OutFile::OutFile(OutFile&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = -1; }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    Close();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = -1;
  }
  return *this;
}

OutFile::~OutFile() { Close(); }

void BufferedWriter::FlushBuf() {
  if (len_ == 0 || err_) return;
  if (auto st = file_.Write(std::string_view(buf_.get(), len_)); !st) err_ = st.error();
  len_ = 0;
}

void BufferedWriter::WriteSlow(std::string_view data) {
  if (err_) return;
  // Fill the buffer, hand it on, and write pieces of a whole buffer's size
  // straight through.
  size_t room = cap_ - len_;
  std::memcpy(buf_.get() + len_, data.data(), room);
  len_ = cap_;
  data.remove_prefix(room);
  FlushBuf();
  while (!err_ && data.size() >= cap_) {
    if (auto st = file_.Write(data.substr(0, cap_)); !st) err_ = st.error();
    data.remove_prefix(cap_);
  }
  if (!err_) {
    std::memcpy(buf_.get(), data.data(), data.size());
    len_ = data.size();
  }
}

Status BufferedWriter::Flush() {
  FlushBuf();
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace pv

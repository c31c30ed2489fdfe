#include "report/out_file.h"

namespace pv {

void BufferedWriter::flushBuf() {
  if (buf_.empty() || err_) return;
  if (auto st = file_.Write(buf_); !st) err_ = st.error();
  buf_.clear();
}

void BufferedWriter::Write(std::string_view data) {
  if (err_) return;
  if (buf_.size() + data.size() <= cap_) {
    buf_.append(data);
    return;
  }
  // Fill the buffer, hand it on, and write pieces larger than a whole
  // buffer straight through.
  size_t room = cap_ - buf_.size();
  buf_.append(data.substr(0, room));
  data.remove_prefix(room);
  flushBuf();
  while (!err_ && data.size() >= cap_) {
    if (auto st = file_.Write(data.substr(0, cap_)); !st) err_ = st.error();
    data.remove_prefix(cap_);
  }
  if (!err_) buf_.append(data);
}

Status BufferedWriter::Flush() {
  flushBuf();
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace pv

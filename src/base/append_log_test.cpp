/*
 * Tests AppendLog and LogView. Views taken around chunk boundaries must keep their size and
 * contents while appends go on, and copies of hand-built views must share element storage. In the
 * last test, readers that take views under the owner's mutex while a writer appends must see a
 * history that never shrinks and holds only written values.
 */
#include "base/append_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pv {
namespace {

constexpr size_t kChunk = LogView<int>::kChunk;

TEST(AppendLog, ViewKeepsItsSizeAndElementsWhileAppending) {
  AppendLog<std::string> log;
  std::vector<std::pair<LogView<std::string>, size_t>> views;
  // Take views around the chunk boundaries, including exactly at them.
  const size_t total = 2 * kChunk + 3;
  for (size_t i = 0; i < total; i++) {
    // With kChunk of 4096, views are taken at sizes 0, 1, 4095, 4096, 4097, 8191, 8192 and 8193;
    // each is taken before the push, so its size is i.
    if (i % kChunk <= 1 || i % kChunk == kChunk - 1) views.emplace_back(log.View(), i);
    log.push_back(std::to_string(i));
  }
  views.emplace_back(log.View(), total);
  EXPECT_EQ(log.size(), total);
  EXPECT_EQ(log.back(), std::to_string(total - 1));
  for (const auto& [view, n] : views) {
    ASSERT_EQ(view.size(), n);
    EXPECT_EQ(view.empty(), n == 0);
    size_t k = 0;
    for (const std::string& s : view) EXPECT_EQ(s, std::to_string(k++));
    EXPECT_EQ(k, n);
    if (n > 0) {
      EXPECT_EQ(view.front(), "0");
      EXPECT_EQ(view.back(), std::to_string(n - 1));
    }
  }
  // A plain copy and the random-access iterator.
  const auto& [last, n] = views.back();
  std::vector<std::string> vec = last.ToVector();
  ASSERT_EQ(vec.size(), n);
  // Index kChunk is the first element of the second chunk, so ToVector must cross a chunk
  // boundary.
  EXPECT_EQ(vec[kChunk], std::to_string(kChunk));
  EXPECT_EQ(*(last.begin() + static_cast<std::ptrdiff_t>(kChunk + 1)), std::to_string(kChunk + 1));
  EXPECT_EQ(last.end() - last.begin(), static_cast<std::ptrdiff_t>(n));
}

TEST(AppendLog, ViewFromVectorAndInitializerList) {
  LogView<int> a{1, 2, 3};
  EXPECT_EQ(a.ToVector(), (std::vector<int>{1, 2, 3}));
  std::vector<int> big(kChunk + 5);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<int>(i);
  LogView<int> b(big);
  EXPECT_EQ(b.ToVector(), big);
  LogView<int> copy = b;  // shares the elements
  // The same address shows the copy shares chunk storage rather than copying elements.
  EXPECT_EQ(&copy[kChunk], &b[kChunk]);
  LogView<int> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

// The owner appends and takes views under its lock; readers go through
// their views without it while appends continue.
TEST(AppendLog, ConcurrentAppendAndRead) {
  std::mutex mu;
  AppendLog<uint64_t> log;
  const uint64_t total = 3 * kChunk + 17;
  std::atomic<bool> stop{false};

  std::thread writer([&] {
    for (uint64_t i = 0; i < total; i++) {
      std::lock_guard lk(mu);
      log.push_back(i * 3);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<uint64_t> bad{0};
  for (int r = 0; r < 2; r++) {
    readers.emplace_back([&] {
      size_t lastSize = 0;
      // Bounded: the writer ends after `total` appends.
      for (int round = 0; round < 100000; round++) {
        // Stop is read before the view is taken, so the round that breaks has seen every append.
        bool finished = stop.load();
        LogView<uint64_t> view;
        {
          std::lock_guard lk(mu);
          view = log.View();
        }
        // A view taken later must never hold fewer elements than an earlier one.
        if (view.size() < lastSize) bad++;
        lastSize = view.size();
        uint64_t k = 0;
        for (uint64_t v : view) {
          // Element i is always written as i * 3, so any other value means a view read a slot that
          // was not written.
          if (v != k * 3) bad++;
          k++;
        }
        if (finished) break;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0u);
  std::lock_guard lk(mu);
  EXPECT_EQ(log.View().size(), total);
}

}  // namespace
}  // namespace pv

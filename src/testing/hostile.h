#pragma once
// What the tests of the size limits share: replies far larger than any route allows, written piece by
// piece so that the server side holds almost nothing, and a reading of how far this process's resident
// memory rose above where it stood.
#include <httplib.h>
#include <zlib.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace ovaro::testing {

// The growth of this process's peak resident memory since construction, in MiB. The kernel's peak is
// reset at the start, so only what happens in between counts.
class MemoryGrowth {
 public:
  MemoryGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = field("VmRSS:");
  }
  long mib() const { return (field("VmHWM:") - start_kib_) / 1024; }

 private:
  static long field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    while (status >> key) {
      if (key == name) {
        status >> kib;
        return kib;
      }
      status.ignore(1 << 12, '\n');
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
  }
  long start_kib_ = 0;
};

// A body of `total` bytes written in 64 KiB pieces of `fill`, without a Content-Length (chunked), so
// that only the reader's own limit can stop it. Ends early when the reader hangs up.
inline void serve_endless(httplib::Response& res, std::size_t total, const std::string& type, char fill = ' ') {
  auto piece = std::make_shared<std::string>(64 * 1024, fill);
  res.set_chunked_content_provider(type,
                                   [piece, total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                     if (sent >= total) {
                                       sink.done();
                                       return true;
                                     }
                                     sent += piece->size();
                                     return sink.write(piece->data(), piece->size());
                                   });
}

// A JSON array of `total` bytes or so, as a hostile grades route would answer it.
inline void serve_huge_json(httplib::Response& res, std::size_t total) {
  auto head = std::make_shared<bool>(true);
  auto piece = std::make_shared<std::string>();
  for (int i = 0; i < 8192; ++i) piece->append("1,1,1,1,");
  res.set_chunked_content_provider(
      "application/json", [head, piece, total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        if (*head) {
          *head = false;
          return sink.write("[", 1);
        }
        if (sent >= total) {
          sink.write("1]", 2);
          sink.done();
          return true;
        }
        sent += piece->size();
        return sink.write(piece->data(), piece->size());
      });
}

// A head announcing `announced` bytes, then a few bytes and silence: a reader that trusts the length
// waits until its time limit.
inline void serve_announced(httplib::Response& res, std::size_t announced) {
  res.set_content_provider(announced, "application/octet-stream",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0) return sink.write("[1,", 3);
                             return false;  // the connection ends long before the announced length
                           });
}

// A gzip stream that inflates to `inflated` zero bytes: one member of 1 MiB of zeros, repeated (gzip
// members may follow one another), so the bomb is cheap to make and about a thousandth of its size.
inline std::string gzip_bomb(std::size_t inflated) {
  const std::string zeros(1 << 20, '\0');
  std::string member(compressBound(zeros.size()) + 64, '\0');
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(member.data());
  z.avail_out = static_cast<uInt>(member.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
  member.resize(z.total_out);
  deflateEnd(&z);
  std::string bomb;
  for (std::size_t i = 0; i < inflated / zeros.size(); ++i) bomb += member;
  return bomb;
}

}  // namespace ovaro::testing

#pragma once
// A stop token requested as soon as either of two is: a worker's own stop and the end of the session it
// works for, say, so that one token ends its pauses and its requests in flight on both.
#include <stop_token>

namespace ovaro::base {

class EitherStop {
 public:
  EitherStop(const std::stop_token& first, const std::stop_token& second)
      : first_(first, Forward{&source_}), second_(second, Forward{&source_}) {}
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* to;
    void operator()() const { to->request_stop(); }
  };
  // Declared before the callbacks: they may run (and use it) as soon as they are made.
  std::stop_source source_;
  std::stop_callback<Forward> first_;
  std::stop_callback<Forward> second_;
};

}  // namespace ovaro::base

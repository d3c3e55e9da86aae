#pragma once
// The X11 code's replies: xcb hands each reply (and error) to the caller, who frees it with free().
#include <cstdlib>
#include <memory>

namespace ovaro::platform::linux_ {

struct FreeXcbReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

}  // namespace ovaro::platform::linux_

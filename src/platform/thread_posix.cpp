/*
 * Runs a function on a new thread of a chosen stack size and joins it before returning.
 */
#include <pthread.h>

#include <cstring>

#include "platform/thread.h"

#include "common/errno_text.h"

namespace nalvo::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Lives on the caller's stack; the join below keeps it, and fn, valid while the thread runs.
  struct Start {
    const std::function<void()>* fn;
    const char* name;
  } start{&fn, name};
  // pthread calls return their error code, so a refused stack size skips creation and is reported
  // below.
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* s = static_cast<Start*>(arg);
          pthread_setname_np(pthread_self(), s->name);
          (*s->fn)();
          return nullptr;
        },
        &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(errno_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace nalvo::platform

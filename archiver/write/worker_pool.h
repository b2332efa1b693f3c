// A fixed set of worker threads that start submitted tasks in submission order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlune {

class TWorkerPool {
public:
  // Starts up to `threads` workers; when the system refuses one, the pool goes on with those
  // it has, and with none runs each task inside Submit.
  explicit TWorkerPool(int threads);
  // Lets the running tasks finish, drops the queued ones and joins the threads.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  void Submit(std::function<void()> task);

private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace vorlune

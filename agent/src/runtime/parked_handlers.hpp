#pragma once
// Awaiting handlers parked while another thread (a transport's transfer
// thread) does the work, and resumed on their own executor when it reports.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <asio.hpp>

namespace pelmar {

// Awaiting handlers parked while the transfer thread works. Each is filed
// with the execution context of its executor; when that context shuts down (a
// run time going away), the handlers still parked there are destroyed with it
// and a transfer that ends later resumes nothing.
class ParkedHandlers : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  struct Entry {
    virtual ~Entry() = default;
  };
  struct Shelf {
    std::mutex m;
    bool closed = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::unique_ptr<Entry>> entries;
  };

  explicit ParkedHandlers(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), shelf_(std::make_shared<Shelf>()) {}

  const std::shared_ptr<Shelf>& shelf() const { return shelf_; }

 private:
  void shutdown() override {
    std::map<std::uint64_t, std::unique_ptr<Entry>> parked;
    {
      std::lock_guard lock(shelf_->m);
      shelf_->closed = true;
      parked.swap(shelf_->entries);
    }
  }

  std::shared_ptr<Shelf> shelf_;
};

// One awaiting task, parked until its transfer reports.
template <class T>
class Parked {
 public:
  Parked() = default;
  template <class Handler>
  explicit Parked(Handler handler) {
    auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto& ctx = asio::query(ex, asio::execution::context_as<asio::execution_context&>);
    shelf_ = asio::use_service<ParkedHandlers>(ctx).shelf();
    auto entry = std::make_unique<Waiting<Handler, decltype(ex)>>(std::move(handler), std::move(ex));
    std::lock_guard lock(shelf_->m);
    if (shelf_->closed) {
      shelf_.reset();
      return;
    }
    key_ = shelf_->next++;
    shelf_->entries.emplace(key_, std::move(entry));
  }
  Parked(Parked&& other) noexcept : shelf_(std::move(other.shelf_)), key_(other.key_) {}
  Parked& operator=(Parked&& other) noexcept {
    std::swap(shelf_, other.shelf_);
    std::swap(key_, other.key_);
    return *this;
  }
  ~Parked() {
    if (!shelf_) return;
    std::lock_guard lock(shelf_->m);
    shelf_->entries.erase(key_);
  }

  explicit operator bool() const { return shelf_ != nullptr; }

  // Resumes the task on its own executor with make()'s value; neither
  // happens once the task's context has shut down. The shelf stays locked
  // until the task is posted, so a shutdown cannot come in between.
  template <class Make>
  void resume(Make make) {
    if (!shelf_) return;
    auto shelf = std::move(shelf_);
    std::lock_guard lock(shelf->m);
    auto it = shelf->entries.find(key_);
    if (it == shelf->entries.end()) return;
    auto entry = std::move(it->second);
    shelf->entries.erase(it);
    static_cast<Resumable&>(*entry).resume(make());
  }

 private:
  struct Resumable : ParkedHandlers::Entry {
    virtual void resume(T value) = 0;
  };
  template <class Handler, class Executor>
  struct Waiting : Resumable {
    Waiting(Handler h, Executor e) : handler(std::move(h)), ex(std::move(e)) {}
    void resume(T value) override {
      asio::post(ex, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    }
    Handler handler;
    Executor ex;
  };

  std::shared_ptr<ParkedHandlers::Shelf> shelf_;
  std::uint64_t key_ = 0;
};

// Awaits `initiation`, which parks its handler (a Parked<T>) for a transfer
// thread to resume with the result.
template <class T, class Initiation>
asio::awaitable<T> await_parked(Initiation initiation) {
  // Named, not a temporary of the co_await expression: GCC 12 destroys such
  // temporaries twice.
  T result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(std::move(initiation),
                                                                                   asio::use_awaitable);
  co_return std::move(result);
}

}  // namespace pelmar

// An unbounded channel of values with any number of senders and receivers. It closes when the
// last Sender is gone; receivers then drain what is left and see the end. Senders and receivers
// are cheap handles that may be copied and moved between threads.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "util/sync.hpp"

namespace vedeve::pipeline {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
struct ChannelState {
    util::ClosableQueue<T> queue;
    std::atomic<std::size_t> senders{0};
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { ++s_->senders; }
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) ++s_->senders;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the channel is closed (the value is dropped).
    bool send(T value) const { return s_ && s_->queue.push(std::move(value)); }
    void reset() {
        if (s_ && --s_->senders == 0) s_->queue.close();
        s_.reset();
    }

private:
    std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    // The next value, waiting for one; nothing once the channel is closed and drained.
    std::optional<T> recv() const { return s_->queue.pop(); }

private:
    std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace vedeve::pipeline

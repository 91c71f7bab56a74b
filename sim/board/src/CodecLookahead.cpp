#include "CodecLookahead.h"

#include <cstring>

namespace telvio::sim {

CodecLookahead::CodecLookahead() : thread_([this] { Run(); }) {}

CodecLookahead::~CodecLookahead() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void CodecLookahead::Start(std::vector<std::uint8_t>* field) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (busy_)
            return; // never: the field thread takes before it starts
        in_.swap(*field);
        busy_ = true;
        ready_ = false;
    }
    changed_.notify_all();
}

bool CodecLookahead::Take(const std::uint8_t* field, std::size_t size, std::vector<std::uint8_t>* picture, int* width,
                          int* lines, bool* decoded) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !busy_; });
    if (!ready_)
        return false;
    ready_ = false;
    if (in_.size() != size || std::memcmp(in_.data(), field, size) != 0)
        return false; // the ring changed under it (flushed, restarted): the codec decodes what is there now
    picture->swap(out_);
    *width = width_;
    *lines = lines_;
    *decoded = decoded_;
    return true;
}

void CodecLookahead::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return busy_ || stop_; });
        if (stop_)
            return;
        // The field thread touches neither the input, the output nor the coder while a decode is in hand.
        guard.unlock();
        int width = 0, lines = 0;
        const bool decoded = coder_.Decode(in_.data(), in_.size(), &out_, &width, &lines);
        guard.lock();
        width_ = width;
        lines_ = lines;
        decoded_ = decoded;
        busy_ = false;
        ready_ = true;
        changed_.notify_all();
    }
}

} // namespace telvio::sim

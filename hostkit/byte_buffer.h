// A growable byte buffer for pixel deliveries: resizing keeps the capacity and leaves new bytes
// unwritten, because every delivery writes each byte it hands out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace hostkit {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other) { *this = other; }
    ByteBuffer& operator=(const ByteBuffer& other)
    {
        if (this != &other) {
            resize(other.size_);
            if (size_ > 0)
                std::memcpy(data_.get(), other.data_.get(), size_);
        }
        return *this;
    }
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    // Makes the buffer n bytes long; new bytes, and all of them when it outgrows its capacity, hold no
    // particular value.
    void resize(std::size_t n)
    {
        if (n > capacity_) {
            data_.reset(new std::uint8_t[n]);  // default-initialised: no fill
            capacity_ = n;
        }
        size_ = n;
    }
    void clear() { size_ = 0; }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace hostkit

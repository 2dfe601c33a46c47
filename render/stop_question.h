// A question whether to go on with long work, asked of a caller (a progress window's Cancel) at most every
// kStopQuestionMilliseconds, so that asking costs little however often the work offers to stop. Once it has
// answered no it says no without asking again.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

inline constexpr std::int64_t kStopQuestionMilliseconds = 50;

class StopQuestion {
public:
    // keepGoing may be empty, when the work always runs whole; it must outlive the question.
    explicit StopQuestion(const std::function<bool()>& keepGoing) : keepGoing_(keepGoing) {}

    // False once the caller said stop. The first call asks; later ones when the last answer is old enough.
    bool keepGoing()
    {
        if (stopped_)
            return false;
        if (!keepGoing_)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (asked_ && now - lastAsked_ < std::chrono::milliseconds(kStopQuestionMilliseconds))
            return true;
        asked_ = true;
        lastAsked_ = now;
        stopped_ = !keepGoing_();
        return !stopped_;
    }

    bool stopped() const { return stopped_; }

private:
    const std::function<bool()>& keepGoing_;
    bool asked_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point lastAsked_;
};

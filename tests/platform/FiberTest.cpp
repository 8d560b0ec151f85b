// Jobs on stacks of their own, switched only where they yield: the order of
// their steps, what their frames own surviving the switches, and the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Fiber.h"

namespace {

// Deep enough to fault on a stack that is not the job's own, and owning
// heap memory across the switch, as the engine's frames do.
std::string Nested(platform::Fiber*& self, int depth, std::vector<std::string>& steps) {
    char local[512];
    local[0] = static_cast<char>('a' + depth % 26);
    std::string held(64, local[0]);
    if (depth == 0) {
        steps.push_back("deep");
        self->Suspend();
        steps.push_back("deep again");
        return held;
    }
    return Nested(self, depth - 1, steps).substr(0, 1) + held.substr(0, 1);
}

TEST(Fiber, JobsInterleaveWhereTheyYieldAndEndWhenTheirBodyReturns) {
    std::vector<std::string> steps;
    platform::Fiber* first = nullptr;
    platform::Fiber* second = nullptr;
    platform::Fiber a([&] {
        steps.push_back("a1");
        const std::string result = Nested(first, 40, steps);
        steps.push_back("a2 " + std::to_string(result.size()));
    });
    platform::Fiber b([&] {
        steps.push_back("b1");
        second->Suspend();
        steps.push_back("b2");
    });
    first = &a;
    second = &b;
    EXPECT_FALSE(a.Running());
    a.Resume();
    b.Resume();
    EXPECT_FALSE(a.Ended());
    EXPECT_FALSE(b.Ended());
    b.Resume();
    EXPECT_TRUE(b.Ended());
    a.Resume();
    EXPECT_TRUE(a.Ended());
    EXPECT_EQ(steps, (std::vector<std::string>{"a1", "deep", "b1", "b2", "deep again", "a2 2"}));
}

TEST(Fiber, AJobResumedFromInsideAnotherCallerReturnsThere) {
    // The loop resumes a board's job from whatever depth its dispatch is at.
    int yields = 0;
    platform::Fiber* self = nullptr;
    platform::Fiber job([&] {
        for (int i = 0; i < 3; ++i) {
            ++yields;
            self->Suspend();
        }
    });
    self = &job;
    std::function<void(int)> resumeAt = [&](int depth) {
        if (depth > 0) return resumeAt(depth - 1);
        job.Resume();
    };
    for (int depth : {0, 7, 3, 12}) resumeAt(depth);
    EXPECT_EQ(yields, 3);
    EXPECT_TRUE(job.Ended());
}

}  // namespace

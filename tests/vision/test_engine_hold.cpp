// Holding an engine (CVision::Lock): a hold keeps every other thread out of that engine until it
// goes, and holds up no other engine, so that a batch worker's engine runs whole commands while
// the window's engine is held.
#include "engine_test.h"

#include "platform/Clock.h"
#include "vision/Commands.h"

#include "fixtures.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

using namespace enginetest;

namespace {

class EngineHold : public EngineTest {};

}  // namespace

TEST_F(EngineHold, AnotherEngineRunsAWholeCommandWhileThisOneIsHeld)
{
    const std::string disc = WriteFile(fixtures::MakeDisc(kW, kH, {320, 240}, 30), "disc.png");
    platform::PictureControl otherPicture{kW, kH};
    CVision other(otherPicture, Background());
    other.SetObjectSize(30, 90);

    CVision::Hold held = engine.Lock();
    auto found = std::async(std::launch::async, [&] {
        const CVision::Hold otherHeld = other.Lock();
        if (!commands::LoadPicture(other, disc))
            return -1;
        return commands::Run(other, commands::Command::FindCircle);
    });
    // A hang guard, not a timing check: were the two engines held as one, the command would
    // wait for this hold for ever.
    const bool finished = found.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(finished) << "the other engine waited for this engine's hold";
    EXPECT_EQ(found.get(), 1);
}

TEST_F(EngineHold, AHoldKeepsAnotherThreadOutUntilItGoes)
{
    CVision::Hold held = engine.Lock();
    std::atomic<bool> asking{false};
    auto seen = std::async(std::launch::async, [&] {
        asking = true;
        const CVision::Hold mine = engine.Lock();
        return std::make_pair(engine.ObjectSizeMin(), engine.ObjectSizeMax());
    });
    while (!asking)
        std::this_thread::yield();
    // Time for the other thread to get past Lock() were it not kept out; it then reads the
    // size range before the change below.
    platform::SleepMs(50);
    engine.SetObjectSize(7, 9);
    held.unlock();
    EXPECT_EQ(seen.get(), std::make_pair(7, 9));
}

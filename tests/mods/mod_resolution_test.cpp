// The plan as a value: a default plan is "no mods", copies share loaded media.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "mods/mod_resolution.h"

using namespace TrelvanV4;

// Checks the value behaviour of ModResolution: a default plan and its copy are not ok and hold
// nothing, and copying a plan adds an owner to its resource bytes instead of duplicating them.
TEST(ModResolutionPlan, DefaultPlanIsNoMods) {
    const ModResolution plan;
    const ModResolution copy = plan;
    for (const ModResolution* p : {&plan, &copy}) {
        EXPECT_FALSE(p->ok);
        EXPECT_TRUE(p->fingerprint.empty());
        EXPECT_TRUE(p->packages.empty() && p->writes.empty() && p->overlays.empty());
        EXPECT_TRUE(p->derived_discs.empty() && p->plugins.empty() && p->resources.empty());
        EXPECT_TRUE(p->diagnostics.empty() && p->implicit_features.empty());
        EXPECT_TRUE(p->selections.empty() && p->errors.empty());
    }
}

TEST(ModResolutionPlan, CopiesShareMediaAndTheLastOneFreesIt) {
    std::weak_ptr<const std::vector<uint8_t>> watch;
    {
        ModResolution plan;
        plan.ok = true;
        ModResolution::Resource r;
        r.resource_id = "disc";
        r.data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(4096, 0xAB));
        // The weak_ptr adds no owner, so the counts below measure only the plans that hold the
        // bytes.
        watch = r.data;
        // The move matters: a copied r would remain a second owner and the count would start at 2.
        plan.resources.push_back(std::move(r));
        EXPECT_EQ(watch.use_count(), 1);
        {
            const ModResolution copy = plan;
            EXPECT_EQ(watch.use_count(), 2);
            EXPECT_EQ(copy.resources[0].data.get(), plan.resources[0].data.get());  // no byte copy
            ModResolution assigned;
            assigned = copy;
            EXPECT_EQ(watch.use_count(), 3);
            // The move hands over the reference of assigned, so the owners stay three: plan, copy
            // and moved.
            ModResolution moved = std::move(assigned);
            EXPECT_EQ(watch.use_count(), 3);
        }
        EXPECT_EQ(watch.use_count(), 1);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

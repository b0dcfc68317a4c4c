// Base fixture of the unit tests: a fresh fake world before each test, and
// nothing the module acquired still outstanding after it.
#pragma once

#include <gtest/gtest.h>

#include "fake/fake_kernel.h"
#include "support/clp_builder.h"
#include "support/load_recorder.h"

class FakeTest : public ::testing::Test {
protected:
    void SetUp() override { fake::W().Reset(); }
    void TearDown() override {
        EXPECT_EQ(fake::W().outstanding(), fake::Outstanding{}) << "resources left outstanding";
        fake::W().Reset();
    }
};

inline std::ostream &operator<<(std::ostream &os, const fake::Outstanding &o) {
    return os << "{files " << o.files << ", blocks " << o.blocks << ", local " << o.localBlocks
              << ", palettes " << o.palettes << ", bitmaps " << o.bitmaps << ", bitmap dcs "
              << o.bitmapDcs << ", screen dcs " << o.screenDcs << "}";
}

inline std::ostream &operator<<(std::ostream &os, const fake::Call &c) {
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); ++i) os << (i ? "," : "") << c.args[i];
    if (!c.text.empty()) os << ",\"" << c.text << "\"";
    return os << ")";
}

#include <gtest/gtest.h>

#include <set>

#include "base/uuid.hpp"

using namespace qv;

TEST(UuidTest, FourTextForms) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* form :
         {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
          "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto u = Uuid::parse(form);
        ASSERT_TRUE(u) << form;
        EXPECT_EQ(u->to_string(), canonical);
    }
    for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                            "67e55044-10b1-426f-9247-bb680e5fe0cg", "{67e5504410b1426f9247bb680e5fe0c8}",
                            " 67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1426f-9247-bb680e5fe0c8-"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(UuidTest, RandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto s = Uuid::random_v4().to_string();
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
}

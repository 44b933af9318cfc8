#include <gtest/gtest.h>

#include <array>

#include "base/json.hpp"

using namespace qv;

TEST(JsonStrict, RefusesWhatLooseParsersAccept) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {" \n{\"a\" : [1, 2]}\t ", true},
        {R"({"a":1,"a":2})", false},        // repeated member
        {R"({"x":{"a":1,"a":1}})", false},  // repeated in a nested object
        {R"([{"a":1},{"a":1}])", true},     // the same name in two objects is fine
        {R"({"a":1} {"b":2})", false},      // trailing data
        {R"({"a":1},)", false},
        {R"({"a":1} x)", false},
        {"", false},
        {"{\"a\":\"\xff\"}", false},  // invalid UTF-8
        {R"({"a":1,})", false},
        {"/* c */ 1", false},
        {"NaN", false},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse_strict(c.text).has_value(), c.ok) << c.text;
}

// Where repeats are only unreadable, the repeated member reads as no type at all and every
// other member reads as usual.
TEST(JsonStrict, RepeatedMembersCanBeLeftUnreadable) {
    const json::Limits limits{.repeated_keys = json::RepeatedKeys::Unreadable};
    auto v = json::parse_strict(R"({"a":1,"a":"x","b":{"c":[1],"c":2,"d":true},"e":[{"f":1,"f":1}]})", limits);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_FALSE(json::as_int((*v)["a"], "a").has_value());
    EXPECT_FALSE(json::as_string((*v)["a"], "a").has_value());
    EXPECT_FALSE((*v)["a"].is_null() || (*v)["a"].is_object() || (*v)["b"]["c"].is_array());
    EXPECT_TRUE(json::as_bool((*v)["b"]["d"], "d").value());
    EXPECT_TRUE((*v)["e"][0]["f"].is_discarded());
    std::array<std::string_view, 2> fields{"a", "b"};
    auto record = json::Record::open(*v, fields);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->string("a").has_value());
    EXPECT_FALSE(json::parse_strict(R"({"a":1,"a":2} x)", limits).has_value());
}

TEST(JsonWrite, NumbersTheLibraryCannotWriteComeBackAsRead) {
    const std::string text = R"({"a":-0,"b":[18446744073709551616,-0.0,{"c":[],"d":{}}],"e":"-0"})";
    auto kept = json::parse_strict(text, {.big_integers = json::BigIntegers::Keep});
    ASSERT_TRUE(kept);
    EXPECT_EQ(json::write(*kept), R"({"a":-0,"b":[18446744073709551616,0.0,{"c":[],"d":{}}],"e":"-0"})");
    EXPECT_TRUE(json::is_big_integer((*kept)["b"][0]));
    EXPECT_EQ(json::as_uint((*kept)["b"][0], "n").error(), "n is out of range");
    // The indented form is the library's own layout with the same two numbers.
    auto plain = *json::parse_strict(R"({"a":0,"b":[1,0.0,{"c":[],"d":{}}],"e":"-0"})");
    std::string want = plain.dump(2);
    want.replace(want.find("\"a\": 0"), 6, "\"a\": -0");
    want.replace(want.find("    1,"), 6, "    18446744073709551616,");
    EXPECT_EQ(json::write_indented(*kept, 2), want);
    // Read without keeping, the big integer is the nearest double.
    EXPECT_TRUE((*json::parse_strict(text))["b"][0].is_number_float());
    // Kept, one beyond the range of a double reads too; a leading zero is still refused.
    const std::string huge = "[-9" + std::string(400, '1') + ",18446744073709551615,-9223372036854775808]";
    auto beyond = json::parse_strict(huge, {.big_integers = json::BigIntegers::Keep});
    ASSERT_TRUE(beyond) << beyond.error();
    EXPECT_EQ(json::write(*beyond), huge);
    EXPECT_FALSE((*beyond)[1].is_binary() || (*beyond)[2].is_binary());
    EXPECT_FALSE(json::parse_strict("[0" + std::string(30, '1') + "]", {.big_integers = json::BigIntegers::Keep}));
    EXPECT_FALSE(json::parse_strict("[1" + std::string(400, '0') + "]"));
}

// The secret reading gives what the ordinary one gives, refusals included.
TEST(JsonStrict, SecretReadingAgreesWithTheOrdinaryOne) {
    const char* texts[] = {
        R"({"token":"a\"b\\c\/d\b\f\n\r\t","k":["x", "" ,{"y":"\u00e9\ud83d\ude00"}]})",
        R"(["cafÃ©", "a:b", "\":"])",
        R"({"a" : "b", "c":"d" , "e" :1})",
        R"({"a":"b","a":"c"})",
        R"({"a":"\ud83d"})",
        R"({"a":"\ude00"})",
        R"({"a":"\x"})",
        R"({"a":"\u12g4"})",
        "{\"a\":\"tab\there\"}",
        R"({"a":"open)",
        R"("lone")",
        R"({"a":"b"} "c")",
        R"(["a":"b"])",
        R"({"key":"v")",
        // Where repeats are unreadable, a string that a repeat replaced must still be valid.
        R"({"a":"\x","a":"c"})",
        "{\"a\":\"tab\there\",\"a\":1}",
        R"({"n":{"a":"\ud83d","a":{}},"b":"ok"})",
        R"({"a":"ok","a":"\u12g4"})",
        R"({"n":{"a":"x","a":"y"},"b":{"a":"x"}})",
    };
    for (const json::Limits limits :
         {json::Limits{.repeated_keys = json::RepeatedKeys::Refuse},
          json::Limits{.repeated_keys = json::RepeatedKeys::Unreadable}, json::Limits{.later_wins_in = "n"}}) {
        for (const char* t : texts) {
            auto plain = json::parse_strict(t, limits);
            auto secret = json::parse_strict_secret(t, limits);
            ASSERT_EQ(secret.has_value(), plain.has_value()) << t;
            if (plain) {
                // A member left unreadable compares unequal to itself, so the texts are compared.
                EXPECT_EQ(secret->dump(), plain->dump()) << t;
                json::wipe_strings(*secret);
            }
        }
    }
}

TEST(JsonStrict, DepthAndSizeLimits) {
    std::string deep(65, '[');
    deep += std::string(65, ']');
    EXPECT_FALSE(json::parse_strict(deep, {.max_depth = 64}).has_value());
    std::string ok(64, '[');
    ok += std::string(64, ']');
    EXPECT_TRUE(json::parse_strict(ok, {.max_depth = 64}).has_value());
    EXPECT_FALSE(json::parse_strict("[1,2,3]", {.max_bytes = 6}).has_value());
    EXPECT_TRUE(json::parse_strict("[1,2,3]", {.max_bytes = 7}).has_value());
}

TEST(JsonStrict, ExactNumberTypes) {
    EXPECT_FALSE(json::parse_strict("[1e400]"));  // overflows a double
    auto v = *json::parse_strict(R"([1, 1.0, -3, 18446744073709551615, 1.5, "1", true])");
    EXPECT_EQ(*json::as_int(v[0], "n"), 1);
    EXPECT_FALSE(json::as_int(v[1], "n").has_value());  // a fraction form is not an integer
    EXPECT_EQ(*json::as_int(v[2], "n"), -3);
    EXPECT_FALSE(json::as_int(v[2], "n", 0, 10).has_value());
    EXPECT_FALSE(json::as_uint(v[2], "n").has_value());
    EXPECT_FALSE(json::as_int(v[3], "n").has_value());
    EXPECT_EQ(*json::as_uint(v[3], "n"), 18446744073709551615u);
    EXPECT_EQ(*json::as_number(v[4], "n"), 1.5);
    EXPECT_FALSE(json::as_int(v[5], "n").has_value());
    EXPECT_FALSE(json::as_string(v[6], "n").has_value());
    EXPECT_EQ(json::as_integer<std::uint8_t>(v[0], "n").value(), 1);
    EXPECT_FALSE(json::as_integer<std::uint8_t>(*json::parse_strict("256"), "n").has_value());
}

TEST(JsonRecord, ObjectAndArrayForms) {
    static constexpr std::array<std::string_view, 3> fields{"id", "name", "minutes"};
    auto obj = *json::parse_strict(R"({"minutes":5,"extra":true,"name":null,"id":"x"})");
    static constexpr std::array<std::string_view, 1> nullable{"name"};
    auto r = json::Record::open(obj, fields, json::Record::Form::ObjectOrArray, "value", nullable);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->string("id"), "x");
    EXPECT_FALSE(r->opt_string("name")->has_value());  // null reads as absent
    EXPECT_FALSE(r->string("name").has_value());
    EXPECT_EQ(**r->opt_integer("minutes", 0, 10), 5);
    EXPECT_FALSE(r->integer("minutes", 6, 10).has_value());

    auto arr = *json::parse_strict(R"(["x", "n", 5])");
    auto a = json::Record::open(arr, fields, json::Record::Form::ObjectOrArray);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a->string("name"), "n");
    EXPECT_FALSE(json::Record::open(arr, fields).has_value());  // array form not allowed here
    EXPECT_FALSE(json::Record::open(*json::parse_strict(R"(["x"])"), fields, json::Record::Form::ObjectOrArray));
    EXPECT_FALSE(json::Record::open(*json::parse_strict("3"), fields));

    // Null stands for absent only in the fields the record names.
    EXPECT_EQ(json::Record::open(obj, fields).error(), "name must not be null");
    EXPECT_FALSE(json::Record::open(*json::parse_strict(R"(["x", "n", null])"), fields,
                                    json::Record::Form::ObjectOrArray, "value", nullable));
    EXPECT_TRUE(json::Record::open(*json::parse_strict(R"(["x", null, 5])"), fields, json::Record::Form::ObjectOrArray,
                                   "value", nullable));
}

TEST(JsonStrict, NegativeZeroKeepsItsSign) {
    auto v = *json::parse_strict(R"([-0, 0, -0.0, "-0", {"-0":-0}, -0e1, -10])");
    EXPECT_FALSE(json::as_uint(v[0], "n").has_value());
    EXPECT_EQ(json::as_int(v[0], "n", 0, 10).error(), "n must not have a sign");
    EXPECT_EQ(*json::as_int(v[0], "n"), 0);  // a sign is allowed here
    EXPECT_EQ(*json::as_uint(v[1], "n"), 0u);
    EXPECT_FALSE(json::as_int(v[2], "n").has_value());  // a fraction form
    EXPECT_EQ(v[3], "-0");
    EXPECT_FALSE(json::as_uint(v[4]["-0"], "n").has_value());
    EXPECT_FALSE(json::as_int(v[5], "n").has_value());
    EXPECT_EQ(*json::as_int(v[6], "n"), -10);
}

TEST(JsonWrite, CompactInInsertionOrder) {
    json::Value v = json::Value::object();
    v["zeta"] = 1;
    v["alpha"] = nullptr;
    v["mid"] = json::Value::array({true, "t\"x"});
    EXPECT_EQ(json::write(v), R"({"zeta":1,"alpha":null,"mid":[true,"t\"x"]})");
}

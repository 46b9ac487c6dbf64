// Tests of the fixed input errors: their identity, their texts, and recognition through an
// error that carries one of them as its cause.
#include "input/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

// A category of another module whose codes name a fixed error as their cause, the way a
// backend for another platform might wrap one: code 10 wraps errUnknownKey, 20 wraps
// errAccessibilityDenied, anything else wraps nothing.
class wrappingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "test.wrapping"; }
  std::string message(int ev) const override { return "wrapped " + std::to_string(ev); }
  std::error_condition default_error_condition(int ev) const noexcept override {
    switch (ev) {
      case 10:
        return errUnknownKey.default_error_condition();
      case 20:
        return errAccessibilityDenied.default_error_condition();
    }
    return {ev, *this};
  }
};

const wrappingCategory& wrapping() {
  static const wrappingCategory category;
  return category;
}

TEST(errorsTest, fixedErrorsAreDistinctAndCarryTheirMessages) {
  struct fixed {
    std::error_code err;
    inputErrc value;
    std::string message;
  };
  const std::vector<fixed> all = {
      {errUnknownKey, inputErrc::unknownKey, "unknown key"},
      {errInjectionUnsupported, inputErrc::injectionUnsupported,
       "input injection not supported on this platform"},
      {errAccessibilityDenied, inputErrc::accessibilityDenied,
       "accessibility permission not granted"},
  };
  for (const fixed& a : all) {
    SCOPED_TRACE(a.message);
    EXPECT_TRUE(a.err);  // an error, not success
    EXPECT_EQ(a.err, make_error_code(a.value));
    EXPECT_EQ(a.err, a.value);
    EXPECT_EQ(&a.err.category(), &inputCategory());
    EXPECT_EQ(a.err.message(), a.message);
    for (const fixed& b : all) {
      EXPECT_EQ(errorIs(a.err, b.err), a.value == b.value) << b.message;
    }
  }
}

TEST(errorsTest, validationMessagesAreTheWireCodes) {
  EXPECT_EQ(make_error_code(validationErrc::invalidType).message(), "invalid_type");
  EXPECT_EQ(make_error_code(validationErrc::invalidButton).message(), "invalid_button");
  EXPECT_NE(&validationCategory(), &inputCategory());
}

TEST(errorsTest, errorIsLooksThroughAWrappedCause) {
  struct recognitionCase {
    const char* name;
    std::error_code err;
    std::error_code sentinel;
    bool want;
  };
  const std::vector<recognitionCase> cases = {
      {"wrapped cause", {10, wrapping()}, errUnknownKey, true},
      {"another wrapped cause", {20, wrapping()}, errAccessibilityDenied, true},
      {"wrapped cause is another sentinel", {10, wrapping()}, errAccessibilityDenied, false},
      {"wrapper without a cause", {1, wrapping()}, errUnknownKey, false},
      {"wrapper never names unsupported", {10, wrapping()}, errInjectionUnsupported, false},
      // Same integer value as a sentinel, other category: the category decides.
      {"validation code 1", make_error_code(validationErrc::sessionRequired), errUnknownKey, false},
      {"system code 2", {2, std::system_category()}, errInjectionUnsupported, false},
      {"generic code 3", {3, std::generic_category()}, errAccessibilityDenied, false},
      {"success", {}, errUnknownKey, false},
  };
  for (const recognitionCase& c : cases) {
    EXPECT_EQ(errorIs(c.err, c.sentinel), c.want) << c.name;
  }
}

TEST(errorsTest, wrappedErrorIsNotEqualButIsRecognised) {
  // Plain comparison stays exact; only errorIs sees the cause.
  const std::error_code wrapped(10, wrapping());
  EXPECT_NE(wrapped, errUnknownKey);
  EXPECT_TRUE(errorIs(wrapped, errUnknownKey));
}

}  // namespace

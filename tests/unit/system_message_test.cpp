// System error texts on Windows, as the helper's console lines carry them: UTF-8 from the
// system's wide message tables, without the table's line end or final period, whatever the ANSI
// code page. CTest runs it under Wine in Brazilian Portuguese, whose tables have accents.
#include <windows.h>

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>
#include <string>
#include <system_error>

namespace {

struct messageCase {
  int code;
  const char* text;  // UTF-8, spelled as bytes so no compiler charset can change it
};

// Wine 8's pt_BR message tables.
constexpr messageCase messageCases[] = {
    {ERROR_FILE_NOT_FOUND, "Arquivo n\xC3\xA3o encontrado"},
    {ERROR_NOT_ENOUGH_MEMORY, "Mem\xC3\xB3ria insuficiente"},
    {ERROR_INVALID_PARAMETER, "Par\xC3\xA2metro inv\xC3\xA1lido"},
    {WSAECONNREFUSED, "Conex\xC3\xA3o recusada"},
};

TEST(systemMessage, isUtf8WithoutLineEndInAnyAnsiCodePage) {
  // Without a manifest this process keeps the locale's ANSI code page, in which FormatMessageA
  // would spell "ã" as the single byte 0xE3.
  ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
  for (const auto& c : messageCases) {
    // The road of a failed bind: Asio's error code, taken as a std::error_code.
    const std::error_code ec = boost::system::error_code(c.code, boost::system::system_category());
    EXPECT_EQ(ec.message(), c.text) << "code " << c.code << " (LANG=pt_BR.UTF-8 under Wine?)";
  }
}

TEST(systemMessage, unknownCodeNamesItsNumber) {
  const std::error_code ec =
      boost::system::error_code(0x2fffffff, boost::system::system_category());
  EXPECT_EQ(ec.message(), "Unknown error (805306367)");
}

}  // namespace

// links: nollex_nicknames nollex_message nollex_store nollex_core nollex_test_support
// The nickname files over any bytes: the input is split into a text file
// and an index; loading, reading every record's texts, expanding every name
// and saving never crash, and after a save the database reads back whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nicknames/expansion.h"
#include "nicknames/nicknames.h"
#include "support/test_env.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    static test::TestEnvironment* env = new test::TestEnvironment();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte says where the text file ends and the index begins.
    const std::size_t split = size == 0 ? 0 : (static_cast<std::size_t>(data[0]) * size) / 256;
    const std::string_view rest = input.substr(size == 0 ? 0 : 1);
    const std::size_t at = std::min(split, rest.size());
    env->writeFile("NNDBASE.TXT", std::string(rest.substr(0, at)));
    env->writeFile("NNDBASE.TOC", std::string(rest.substr(at)));
    env->ui().alerts.clear();

    NicknameDatabase database(env->dataDir());
    (void)database.LoadIndex();
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<NicknamePtr> records = database.list();
        for (const NicknamePtr& record : records) {
            if (!record->loaded() && database.LoadTexts(*record) < 0)
                break;  // rebuilt: the records held are gone
        }
    }
    for (const NicknamePtr& record : std::vector<NicknamePtr>(database.list())) {
        std::optional<std::string> expanded = ExpandNicknames(record->name, database);
        if (expanded)
            Require(expanded->find_first_of("\r\n") == std::string::npos);
    }
    if (database.Save() == 1) {
        std::vector<std::string> names;
        for (const NicknamePtr& record : database.list())
            names.push_back(record->name);
        NicknameDatabase again(env->dataDir());
        Require(again.LoadIndex() == 1);
        Require(again.list().size() == names.size());
        for (const NicknamePtr& record : again.list())
            Require(record->loaded() || again.LoadTexts(*record) == 1);
    }
    return 0;
}

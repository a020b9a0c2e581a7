/*
 * Checks the generated log schema through protobuf descriptors. It covers the files' package,
 * syntax and options, the default_message extension on enum values, the fields of the three log
 * messages, and the two event catalogs LogType and LogType2. Most tests walk every row of both
 * catalogs through RowsOf and read each row's text through TextOf. LookUp copies the file log's
 * choice of catalog, so the tests also pin the rule that no LogType2 number is also a LogType
 * number. The tests share no state, read only the generated pool, and can run in any order.
 */
#include "SystemControl/SystemLog/cppsrc/protos/log_extensions.pb.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_messages.pb.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types.pb.h"
#include "SystemControl/SystemLog/cppsrc/protos/log_types2.pb.h"

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;

// The event text lookup as the file log does it: LogType2 when the number is one of its
// values, else LogType.
const EnumValueDescriptor* LookUp(int number)
{
    // LogType2 is asked first. For 6001, which is a LogType2 value, LogType2's descriptor is
    // searched; for 5002, which is not, LogType's is. A number that both enums held would always
    // resolve to its LogType2 row.
    const EnumDescriptor* catalog = logprotos::LogType2_IsValid(number)
                                        ? logprotos::LogType2_descriptor()
                                        : logprotos::LogType_descriptor();
    // Null when the chosen enum has no such number, as for 0 or a number in a gap between blocks.
    return catalog->FindValueByNumber(number);
}

const std::string& TextOf(const EnumValueDescriptor& row)
{
    // A row without the option gives the extension's default instead of failing, and that is why
    // the ASCII test requires each text to be non-empty.
    return row.options().GetExtension(logprotos::default_message);
}

const google::protobuf::FieldDescriptor* DefaultMessage()
{
    // Found by full name in the generated pool; null if the pool holds no such extension, which
    // callers assert against before they dereference it.
    return google::protobuf::DescriptorPool::generated_pool()->FindExtensionByName(
        "logprotos.default_message");
}

// Values come in declaration order, so a catalog can be walked with a range-for.
std::vector<const EnumValueDescriptor*> RowsOf(const EnumDescriptor& catalog)
{
    std::vector<const EnumValueDescriptor*> rows;
    for (int i = 0; i < catalog.value_count(); ++i)
    {
        rows.push_back(catalog.value(i));
    }
    return rows;
}

TEST(LogCatalogTest, SchemaFilesAreProto2WithTheirOptions)
{
    // An assert rather than an expect, because the map below dereferences the extension to reach
    // its file.
    ASSERT_NE(DefaultMessage(), nullptr);
    // Keyed by the expected Java outer class name; each schema file is reached through one type it
    // declares.
    const std::map<std::string, const google::protobuf::FileDescriptor*> files = {
        {"LogMessages", logprotos::LogMessage::descriptor()->file()},
        {"LogTypes", logprotos::LogType_descriptor()->file()},
        {"LogTypes2", logprotos::LogType2_descriptor()->file()},
        {"LogExtensions", DefaultMessage()->file()},
    };
    for (const auto& [outerClass, file] : files)
    {
        // The loop runs the same expectations four times, so the trace names the file that failed.
        SCOPED_TRACE(file->name());
        EXPECT_EQ(file->package(), "logprotos");
        EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(file->options().java_package(), "com.ormund.systemcontrol.log.protos");
        EXPECT_EQ(file->options().java_outer_classname(), outerClass);
        EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::SPEED);
    }
}

TEST(LogCatalogTest, DefaultMessageExtendsEnumValueOptions)
{
    const google::protobuf::FieldDescriptor* extension = DefaultMessage();
    ASSERT_NE(extension, nullptr);
    // The extension's number is what encoded enum value options carry, so it must stay fixed for
    // existing texts to be read under this name.
    EXPECT_EQ(extension->number(), 50000);
    EXPECT_EQ(extension->containing_type()->full_name(), "google.protobuf.EnumValueOptions");
    EXPECT_EQ(extension->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(extension->label(), google::protobuf::FieldDescriptor::LABEL_OPTIONAL);
    // With no declared default, a row without text reads as an empty string.
    EXPECT_FALSE(extension->has_default_value());
}

// Every field of the three messages, and nothing else: number, label, type and, for a message
// or enum field, the type it holds.
TEST(LogCatalogTest, MessagesHoldTheirFieldsWithTheirNumbersTypesAndLabels)
{
    using google::protobuf::Descriptor;
    using google::protobuf::FieldDescriptor;
    // One expected field; typeName is empty for scalar fields and holds the full type name for
    // message and enum fields.
    struct Field
    {
        const char* name;
        int number;
        FieldDescriptor::Label label;
        FieldDescriptor::Type type;
        const char* typeName; // of a message or enum field
    };
    constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
    constexpr auto kRequired = FieldDescriptor::LABEL_REQUIRED;
    // Each message descriptor is paired with its complete field list, so the count check below
    // also catches a field that was added.
    const std::vector<std::pair<const Descriptor*, std::vector<Field>>> messages = {
        {logprotos::LogMessage::descriptor(),
         {
             {"type", 1, kRequired, FieldDescriptor::TYPE_SINT32, ""},
             {"parameters", 2, FieldDescriptor::LABEL_REPEATED, FieldDescriptor::TYPE_MESSAGE,
              "logprotos.LogMessage.Parameter"},
             {"session_key", 3, kOptional, FieldDescriptor::TYPE_BYTES, ""},
         }},
        {logprotos::LogMessage_Parameter::descriptor(),
         {
             {"parameter_type", 1, kRequired, FieldDescriptor::TYPE_ENUM,
              "logprotos.LogMessage.Parameter.ParameterType"},
             {"int_value", 2, kOptional, FieldDescriptor::TYPE_INT32, ""},
             {"long_value", 3, kOptional, FieldDescriptor::TYPE_SINT64, ""},
             {"float_value", 4, kOptional, FieldDescriptor::TYPE_FLOAT, ""},
             {"double_value", 5, kOptional, FieldDescriptor::TYPE_DOUBLE, ""},
             {"boolean_value", 6, kOptional, FieldDescriptor::TYPE_BOOL, ""},
             {"string_value", 7, kOptional, FieldDescriptor::TYPE_STRING, ""},
         }},
        {logprotos::ExtendedLogMessage::descriptor(),
         {
             {"log_message", 1, kRequired, FieldDescriptor::TYPE_MESSAGE, "logprotos.LogMessage"},
             {"computer", 2, kOptional, FieldDescriptor::TYPE_STRING, ""},
             {"timestamp", 3, kOptional, FieldDescriptor::TYPE_SINT64, ""},
             {"wsidentifier", 4, kOptional, FieldDescriptor::TYPE_STRING, ""},
             {"processid", 5, kOptional, FieldDescriptor::TYPE_STRING, ""},
         }},
    };
    for (const auto& [message, fields] : messages)
    {
        SCOPED_TRACE(message->full_name());
        // Together with the lookups by name, this fixes the exact field set: an extra field raises
        // the count and a renamed field fails its lookup.
        EXPECT_EQ(message->field_count(), static_cast<int>(fields.size()));
        for (const Field& expected : fields)
        {
            SCOPED_TRACE(expected.name);
            const FieldDescriptor* field = message->FindFieldByName(expected.name);
            // The assert returns from the whole test, because the checks below dereference the
            // field.
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->number(), expected.number);
            EXPECT_EQ(field->label(), expected.label);
            EXPECT_EQ(field->type(), expected.type);
            // No field declares a default, so an unset field reads as its type's zero value.
            EXPECT_FALSE(field->has_default_value());
            // A message type is checked before an enum type, and a scalar falls through to an
            // empty name, matching the table's entries.
            const std::string typeName =
                field->message_type() != nullptr ? field->message_type()->full_name()
                : field->enum_type() != nullptr  ? field->enum_type()->full_name()
                                                 : "";
            EXPECT_EQ(typeName, expected.typeName);
        }
    }

    // The values are compared by position, so their declaration order is pinned as well as their
    // names and numbers.
    const EnumDescriptor* parameterType =
        logprotos::LogMessage_Parameter_ParameterType_descriptor();
    const std::vector<std::pair<std::string, int>> values = {
        {"INTEGER", 1}, {"LONG", 2}, {"FLOAT", 3}, {"DOUBLE", 4}, {"BOOLEAN", 5}, {"STRING", 6},
    };
    // Guards the indexed reads of values in the loop below.
    ASSERT_EQ(parameterType->value_count(), static_cast<int>(values.size()));
    for (int i = 0; i < parameterType->value_count(); ++i)
    {
        EXPECT_EQ(parameterType->value(i)->name(), values[i].first);
        EXPECT_EQ(parameterType->value(i)->number(), values[i].second);
    }
}

TEST(LogCatalogTest, HoldsSevenHundredSeventyAndSixHundredThirtyTwoRows)
{
    // Exact totals: adding or removing an event changes one of these and one count in the block
    // table below.
    EXPECT_EQ(logprotos::LogType_descriptor()->value_count(), 770);
    EXPECT_EQ(logprotos::LogType2_descriptor()->value_count(), 632);
}

TEST(LogCatalogTest, EveryRowIsFoundInItsOwnEnumAndOnlyThere)
{
    // Names and numbers are gathered across both catalogs, so a duplicate between LogType and
    // LogType2 is caught, not only one within a single catalog.
    std::set<std::string> names;
    std::set<int> numbers;
    for (const EnumDescriptor* catalog :
         {logprotos::LogType_descriptor(), logprotos::LogType2_descriptor()})
    {
        // Tells which catalog the current row belongs to, so the lookup checks below know the
        // expected answer.
        const bool isLogType2 = catalog == logprotos::LogType2_descriptor();
        const EnumDescriptor* other =
            isLogType2 ? logprotos::LogType_descriptor() : logprotos::LogType2_descriptor();
        for (const EnumValueDescriptor* row : RowsOf(*catalog))
        {
            SCOPED_TRACE(row->name());
            // Zero and negative numbers stay free, which the gap test relies on when it expects
            // them to have no row.
            EXPECT_GT(row->number(), 0);
            EXPECT_TRUE(names.insert(row->name()).second) << "name used twice";
            EXPECT_TRUE(numbers.insert(row->number()).second) << "number used twice";
            // LookUp branches on this call, so it must be true exactly for LogType2 rows.
            EXPECT_EQ(logprotos::LogType2_IsValid(row->number()), isLogType2);
            // LookUp must return this very descriptor; a LogType row whose number LogType2 also
            // held would come back as the LogType2 row.
            EXPECT_EQ(LookUp(row->number()), row);
            // Checks the other catalog directly, whichever one LookUp tries first.
            EXPECT_EQ(other->FindValueByNumber(row->number()), nullptr);
        }
    }
}

// The catalog's blocks of numbers and how many rows of each enum every block holds.
TEST(LogCatalogTest, RowsFillTheNumberBlocks)
{
    // An inclusive number range with the expected row count of each enum; a block need not be
    // full, for example 1 to 144 holds only 36 LogType rows.
    struct Block
    {
        int first;
        int last;
        int logTypeRows;
        int logType2Rows;
    };
    // The blocks rise and do not overlap. The LogType column sums to 770 and the LogType2 column
    // to 632, the totals of the count test, so every row must fall in exactly one block.
    const std::vector<Block> blocks = {
        {1, 144, 36, 0},         {1000, 1100, 4, 0},      {5001, 5972, 272, 0},
        {6001, 6301, 0, 32},     {10000, 10023, 12, 6},   {10500, 11013, 64, 19},
        {13000, 13032, 33, 0},   {14001, 14001, 1, 0},    {15772, 15772, 1, 0},
        {17001, 17141, 33, 0},   {18001, 18019, 16, 1},   {49997, 50543, 221, 92},
        {51003, 51014, 10, 0},   {60002, 60103, 4, 2},    {70001, 70002, 2, 0},
        {80001, 80125, 44, 33},  {90001, 90017, 17, 0},   {110001, 110027, 0, 27},
        {120001, 120013, 0, 13}, {130001, 130228, 0, 80}, {130601, 131005, 0, 28},
        {140000, 141028, 0, 67}, {142000, 142004, 0, 5},  {150001, 150006, 0, 6},
        {160201, 160263, 0, 63}, {170000, 170005, 0, 6},  {180001, 180003, 0, 3},
        {190001, 190522, 0, 82}, {200001, 200074, 0, 34}, {201000, 201028, 0, 29},
        {300001, 300004, 0, 4},
    };
    // Counters that run in step with blocks, one vector per enum.
    std::vector<int> logTypeRows(blocks.size(), 0);
    std::vector<int> logType2Rows(blocks.size(), 0);
    for (const EnumDescriptor* catalog :
         {logprotos::LogType_descriptor(), logprotos::LogType2_descriptor()})
    {
        for (const EnumValueDescriptor* row : RowsOf(*catalog))
        {
            std::size_t block = 0;
            // A linear scan for the block whose inclusive range holds the number; it stops at
            // blocks.size() when none does.
            while (block < blocks.size() &&
                   !(blocks[block].first <= row->number() && row->number() <= blocks[block].last))
            {
                ++block;
            }
            // Stops the test before an index past the end is used for counting.
            ASSERT_LT(block, blocks.size()) << row->name() << " lies in no block";
            // Picks the counter vector by catalog and bumps the found block. For example, 6001 in
            // LogType2 lands in the block 6001 to 6301, the fourth entry.
            ++(catalog == logprotos::LogType_descriptor() ? logTypeRows : logType2Rows)[block];
        }
    }
    for (std::size_t block = 0; block < blocks.size(); ++block)
    {
        // Traced by the block's first number, which no other block shares.
        SCOPED_TRACE(blocks[block].first);
        EXPECT_EQ(logTypeRows[block], blocks[block].logTypeRows);
        EXPECT_EQ(logType2Rows[block], blocks[block].logType2Rows);
    }
}

TEST(LogCatalogTest, NamesAreSpelledAsListed)
{
    struct Row
    {
        const EnumDescriptor* catalog;
        const char* name;
        int number;
    };
    // Each name is searched only in the stated catalog, so this fixes both its exact spelling and
    // which enum holds it, along with its number.
    const Row rows[] = {
        {logprotos::LogType_descriptor(), "SEC_NOT_INITILIZED", 5002},
        {logprotos::LogType_descriptor(), "SEC_ALREADY_INITILIZED", 5003},
        {logprotos::LogType_descriptor(), "SEC_SESSION_NO_RIGHD", 5285},
        {logprotos::LogType_descriptor(), "SERVICE_START_PROOCESS_ALREADY_STARTED", 13031},
        {logprotos::LogType_descriptor(), "INSSUFFICIENT_USER_RIGHTS", 50312},
        {logprotos::LogType_descriptor(), "TMC_CANNOT_RELAOD_STRUCTURE", 50165},
        {logprotos::LogType2_descriptor(), "ASSET_PAREMETER_VALIDATION_FAIL", 110025},
        {logprotos::LogType2_descriptor(), "SECONDARY_ORGANIZATIO_NO_RIGHT", 150005},
        {logprotos::LogType2_descriptor(), "LIBUSB_INITIALIZAITON_FAILED", 190200},
        {logprotos::LogType2_descriptor(), "FENMOOR_SERVER_TASK_RESULT_FILE_MISSMATCH", 141011},
        {logprotos::LogType2_descriptor(), "ORGANIZAION_TERMINAL_MOVE", 130009},
        {logprotos::LogType2_descriptor(), "ORGANIZAION_ORPHANED_TERMINALS", 130016},
        {logprotos::LogType2_descriptor(), "APPROVETERMINAL_WITH_ENROLLMENT", 50017},
    };
    for (const Row& row : rows)
    {
        const EnumValueDescriptor* value = row.catalog->FindValueByName(row.name);
        // Asserting here stops the test before value is dereferenced on the next line.
        ASSERT_NE(value, nullptr) << row.name;
        EXPECT_EQ(value->number(), row.number) << row.name;
    }
}

TEST(LogCatalogTest, NumbersInTheGapsHaveNoText)
{
    // 18 lies inside the block 1 to 144 but is no row, 1003 lies inside 1000 to 1100, 5000 sits
    // just before 5001, and 0, -1 and the int limits lie outside every block.
    for (const int number : {18, 1003, 5000, 0, -1, INT_MAX, INT_MIN})
    {
        // LookUp falls back to LogType when this is false, so LogType must also miss for LookUp to
        // return null.
        EXPECT_FALSE(logprotos::LogType2_IsValid(number)) << number;
        EXPECT_EQ(LookUp(number), nullptr) << number;
    }
}

TEST(LogCatalogTest, QuotedTextsComeBackByteForByte)
{
    struct Row
    {
        int number;
        const char* name;
        // The expected text is a std::string, so it compares by content, with every byte counted,
        // including the doubled single quotes and the double space in 1001's text.
        std::string text;
    };
    const Row rows[] = {
        {13007, "SERVICE_START_ORDERED", "Service received START request"},
        {13008, "SERVICE_STOP_ORDERED", "Service received STOP request"},
        {13012, "SERVICE_ERROR", "Service encountered unexpected error: {0}."},
        {13031, "SERVICE_START_PROOCESS_ALREADY_STARTED",
         "Service instance already running. Can't start another."},
        {5001, "SEC_UNKNOWN", "Security error: ''{0}''."},
        {5002, "SEC_NOT_INITILIZED", "Security subsystem not initialised."},
        {5003, "SEC_ALREADY_INITILIZED", "Security subsystem already initialised."},
        {5004, "SEC_NULL_PARAM", "Security parameter not found. {0}"},
        {5010, "SEC_DLL_NA", "Security library not found."},
        {5011, "SEC_DLL_METHOD_NA", "Security library is missing method."},
        {5015, "SEC_EVENT_ERROR", "Security event error."},
        {5016, "SEC_WAIT_EVENT_ERROR", "Security wait event error."},
        {5480, "SEC_KEY_LEN", "Key too long or too short."},
        {5600, "SEC_FILE_NA", "Security file unavailable"},
        {5700, "SEC_SIGNATURE_ERROR", "Security signature error"},
        {5800, "SEC_ENC_ERROR", "Generic encryption problem."},
        {5950, "SEC_MEM_ALLOC_FAIL", "Memory allocation failed."},
        {111, "GENERAL_LANG_FETCHED_COUNT",
         "Total of {0, number} language(s) available on the server."},
        {1001, "SCI_SYSTEM_LOG_INVALID_NUMBER_OF_PARAMETERS",
         "Invalid number of parameters given for log event {0}.  Number of parameters given was "
         "{1, number} but the expected number of parameters is {2, number}."},
        {1002, "SCI_SYSTEM_LOG_UNKNOWN_LOG_TYPE", "Unknown log event ID was encountered ({0})!"},
        {50203, "SMC_TFP_VERSION", "Data format version for firmware package: ''{0,number}''"},
        {10629, "PLUGIN_TDX4_TERMINAL_INFO_CONVERTED",
         "TerminalInfo converted: TEI: ''{0}'' => ''{1}'', TerminalType: ''{2}'' => ''{3}'', "
         "SW1: ''{4}'' => ''{5}'', SW2: ''{6}'' => ''{7}'', LangPack: ''{8}'' => ''{9}''"},
        {6001, "UM_NEW_USER", "New user created: ''{0}''."},
        {300001, "GENERAL_INVALID_CONF_USE_DEFAULT",
         "Invalid configuration value for property {0}, using default {1}."},
    };
    // Every row goes through LookUp, so this also checks that the right catalog answers for each
    // number.
    for (const Row& row : rows)
    {
        const EnumValueDescriptor* value = LookUp(row.number);
        ASSERT_NE(value, nullptr) << row.number;
        EXPECT_EQ(value->name(), row.name);
        EXPECT_EQ(TextOf(*value), row.text) << row.number;
    }
    // 6001 and 300001 are LogType2 rows; these two checks confirm that LookUp took the LogType2
    // branch for them.
    EXPECT_EQ(LookUp(6001)->type(), logprotos::LogType2_descriptor());
    EXPECT_EQ(LookUp(300001)->type(), logprotos::LogType2_descriptor());
}

// Every text is 7-bit ASCII and numbers its plain placeholders from {0} upward without a gap,
// so that filling, which stops at the first missing index, reaches all of them.
TEST(LogCatalogTest, TextsAreAsciiWithPlaceholdersWithoutGaps)
{
    for (const EnumDescriptor* catalog :
         {logprotos::LogType_descriptor(), logprotos::LogType2_descriptor()})
    {
        for (const EnumValueDescriptor* row : RowsOf(*catalog))
        {
            // A reference into the descriptor's options, valid as long as the generated pool
            // exists.
            const std::string& text = TextOf(*row);
            SCOPED_TRACE(row->name());
            EXPECT_FALSE(text.empty());
            for (const char c : text)
            {
                // Masks the high bit, so any byte at or above 0x80 fails.
                EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0);
            }
            // highest holds the last index found, and each index found must follow it directly. A
            // text with {0} and {2} but no {1} fails at index 2, because highest is still 0. Only
            // indexes 0 to 9 are looked at.
            int highest = -1;
            for (int index = 0; index <= 9; ++index)
            {
                // Searching for the brace and digit alone matches both a plain {0} and a formatted
                // {0,number}.
                if (text.find("{" + std::to_string(index)) != std::string::npos)
                {
                    EXPECT_EQ(highest, index - 1) << "gap before {" << index << "}";
                    highest = index;
                }
            }
        }
    }
}

TEST(LogCatalogTest, AClearedParameterReadsAsInteger)
{
    logprotos::LogMessage_Parameter parameter;
    parameter.set_parameter_type(logprotos::LogMessage_Parameter::STRING);
    parameter.set_string_value("text");
    // Clear drops the presence of every field, including the two set just before.
    parameter.Clear();
    // An unset proto2 enum with no declared default reads as its first value, INTEGER, not as the
    // STRING that was set before Clear.
    EXPECT_EQ(parameter.parameter_type(), logprotos::LogMessage_Parameter::INTEGER);
    EXPECT_FALSE(parameter.has_parameter_type());
    EXPECT_FALSE(parameter.has_string_value());
    EXPECT_FALSE(parameter.has_int_value());
}

} // namespace

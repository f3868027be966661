// A small reflection table per record type: field name, offset, size and
// the names of its enumeration values, built from the headers' own types.
// One generic mechanism sets "a.b[i].c=VALUE" paths in any record and names
// enumeration values when the trace is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tr142sim {

struct EnumEntry {
    const char *name;
    std::int64_t value;
};

struct EnumDesc {
    const char *type;
    std::vector<EnumEntry> entries;
    // Name of a value, or null.
    const char *name_of(std::int64_t value) const;
    std::optional<std::int64_t> value_of(const std::string &name) const;
};

enum class FieldKind { Unsigned, Signed, Enum, Mask, Record };

struct TypeDesc;

struct FieldDesc {
    const char *name;
    std::size_t offset;
    std::size_t size;  // size of one element
    std::size_t count; // 0 for a plain field, N for an array of N elements
    FieldKind kind;
    const EnumDesc *enums; // Enum and Mask fields; optional name table for integers
    const TypeDesc *sub;   // Record fields
};

struct TypeDesc {
    const char *name;
    std::size_t size;
    std::vector<FieldDesc> fields;
    const FieldDesc *find(const std::string &name) const;
};

// Record types whose fields a scenario may set.
extern const TypeDesc kFilterRuleType;
extern const TypeDesc kVlanActionType;
extern const TypeDesc kVeipInfoType;
extern const TypeDesc kL2InfoType;
extern const TypeDesc kMcBcInfoType;
extern const TypeDesc kFlowConfigType;
extern const TypeDesc kQosQueueConfType;
extern const TypeDesc kQosQueuesType;
extern const TypeDesc kWanifFlowqType;

// Enumerations, also used by the trace decoders.
extern const EnumDesc kRuleDirEnum;
extern const EnumDesc kFilterMaskEnum;
extern const EnumDesc kTagActionEnum;
extern const EnumDesc kTpidActionEnum;
extern const EnumDesc kVidActionEnum;
extern const EnumDesc kPriActionEnum;
extern const EnumDesc kDeiActionEnum;
extern const EnumDesc kDsPriActEnum;
extern const EnumDesc kQueueTypeEnum;
extern const EnumDesc kSchedulerEnum;
extern const EnumDesc kPortTypeEnum;
extern const EnumDesc kWanModeEnum;
extern const EnumDesc kNlCmdEnum;

// A parse failure with a message for the user.
struct FieldError {
    std::string message;
};

// Parses a scenario number: decimal, 0x hexadecimal, optionally negative.
std::optional<std::int64_t> parse_number(const std::string &word);

// Sets the field named by path (e.g. "usFilterRule.innerTagVid",
// "dsFilterRule.dscp[0]", "queue[2].type") in the record at base, which has
// layout type, from value (a number, an enumeration member name, or for a
// mask '|'-joined bit names and numbers). Throws FieldError.
void set_field(const TypeDesc &type, void *base, const std::string &path, const std::string &value);

// Applies "PATH=VALUE" words in order. Throws FieldError.
void set_fields(const TypeDesc &type, void *base, const std::vector<std::string> &assignments);

} // namespace tr142sim

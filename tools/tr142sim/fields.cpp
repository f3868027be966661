/*
 * Flattens a record's type description into leaves, one per number it holds, and uses them to find
 * fields by name, turn value words into numbers, and compare or read raw record bytes. A leaf's
 * offset counts from the start of the record, so the reading functions need the record's base
 * address and not that of a nested part. Name lookup returns pointers into the caller's leaf
 * vector, which must stay alive and unchanged while they are in use.
 */
#include "fields.h"

#include <cstring>

namespace tr142sim {

namespace {

// Walks nested records depth first, adding each level's offset to base and its name to prefix. A
// count of 0 marks a plain field, which is visited once and gets no index; an array of 1 still
// gets "[0]".
void collect(const TypeDesc &type, const std::string &prefix, std::size_t base, std::vector<FieldLeaf> &out)
{
    for (const auto &f : type.fields) {
        const std::size_t n = f.count ? f.count : 1;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string path = prefix + f.name + (f.count ? "[" + std::to_string(i) + "]" : "");
            const std::size_t at = base + f.offset + i * f.size;
            if (f.kind == FieldKind::Record)
                collect(*f.sub, path + ".", at, out);
            else
                out.push_back(FieldLeaf{path, &f, at});
        }
    }
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Size 8 is handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives (1 <<
// 16) - 1 = 0xffff.
std::uint64_t width_mask(std::size_t size)
{
    return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (size * 8)) - 1;
}

// Copies with memcpy, so the field needs no alignment, and zero-extends the result. Sizes other
// than 1, 2 and 4 take the default branch, which reads eight bytes.
std::uint64_t read_bits(const std::uint8_t *at, std::size_t size)
{
    std::uint64_t v = 0;
    switch (size) {
    case 1:
        return *at;
    case 2: {
        std::uint16_t x;
        std::memcpy(&x, at, sizeof x);
        return x;
    }
    case 4: {
        std::uint32_t x;
        std::memcpy(&x, at, sizeof x);
        return x;
    }
    default:
        std::memcpy(&v, at, sizeof v);
        return v;
    }
}

// The member NAME names, whole or by its last '_' parts, when only one does.
std::optional<std::int64_t> member_value(const EnumDesc &e, const std::string &name)
{
    if (auto v = e.value_of(name))
        return v;
    // A tail shared by two members gives no value, so the caller reports it as unknown instead of
    // picking one.
    std::optional<std::int64_t> found;
    int hits = 0;
    for (const auto &m : e.entries)
        if (ends_with(m.name, "_" + name)) {
            found = m.value;
            ++hits;
        }
    return hits == 1 ? found : std::nullopt;
}

} // namespace

std::vector<FieldLeaf> field_leaves(const TypeDesc &type, const std::string &prefix)
{
    std::vector<FieldLeaf> out;
    collect(type, prefix, 0, out);
    return out;
}

std::vector<const FieldLeaf *> resolve_field(const std::vector<FieldLeaf> &leaves, const std::string &name)
{
    std::vector<const FieldLeaf *> out;
    for (const auto &l : leaves)
        if (l.path == name)
            return {&l};
    // The leading dot makes the match start at a whole path component: "Vid" does not find
    // "rule.innerTagVid".
    for (const auto &l : leaves)
        if (ends_with(l.path, "." + name))
            out.push_back(&l);
    return out;
}

std::string ambiguous_field(const std::string &name, const std::vector<const FieldLeaf *> &matches)
{
    std::string s = "ambiguous field '" + name + "': ";
    for (std::size_t i = 0; i < matches.size(); ++i)
        s += (i ? ", " : "") + matches[i]->path;
    return s;
}

bool names_an_array(const std::vector<FieldLeaf> &leaves, const std::string &name)
{
    // Element 0 stands for the whole array.
    return !resolve_field(leaves, name + "[0]").empty();
}

std::optional<std::int64_t> field_value(const FieldDesc &f, const std::string &value, std::string *why)
{
    // Numbers come first, so a value that no enumeration member has can still be written.
    if (auto n = parse_number(value))
        return n;
    if (f.enums && f.kind == FieldKind::Mask) {
        std::int64_t mask = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t bar = value.find('|', start);
            const std::string part = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            auto v = parse_number(part);
            if (!v)
                v = member_value(*f.enums, part);
            if (!v) {
                *why = "unknown bit name '" + part + "' (" + f.enums->type + ")" +
                       did_you_mean(part, member_names(*f.enums));
                return std::nullopt;
            }
            mask |= *v;
            if (bar == std::string::npos)
                return mask;
            start = bar + 1;
        }
    }
    if (f.enums) {
        if (auto v = member_value(*f.enums, value))
            return v;
        *why = "unknown value '" + value + "' (" + f.enums->type + ")" + did_you_mean(value, member_names(*f.enums)) +
               " values: " + joined(member_names(*f.enums));
        return std::nullopt;
    }
    *why = "'" + value + "' is not a number";
    return std::nullopt;
}

bool field_holds(const FieldLeaf &leaf, const std::uint8_t *record, std::int64_t value)
{
    const std::uint64_t mask = width_mask(leaf.field->size);
    return (read_bits(record + leaf.offset, leaf.field->size) & mask) == (static_cast<std::uint64_t>(value) & mask);
}

std::int64_t field_read(const FieldLeaf &leaf, const std::uint8_t *record)
{
    const std::size_t size = leaf.field->size;
    const std::uint64_t u = read_bits(record + leaf.offset, size);
    if ((leaf.field->kind != FieldKind::Signed && leaf.field->kind != FieldKind::Enum) || size >= 8)
        return static_cast<std::int64_t>(u);
    // Sign extension by flipping the top bit and subtracting it: for one byte, 0xff becomes 0x7f -
    // 0x80 = -1, and 0x05 becomes 0x85 - 0x80 = 5.
    const std::uint64_t sign = std::uint64_t{1} << (size * 8 - 1);
    return static_cast<std::int64_t>((u ^ sign) - sign);
}

} // namespace tr142sim

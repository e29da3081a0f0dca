// Data values.
//
// kuw::data_t and kuw::data_nb_t are counted handles on immutable data values with a
// timestamp (unsigned 64-bit host microseconds). A value is one of: no value, a blob (length
// and bytes), a real number, a string. Source paths are string values. Both handle types share
// one representation in non-blocking memory with an atomic count; data_nb_t is the form made and
// passed on the fast thread (makeblob_nb_ex), data_t the form kept by set-up code (paths), and
// they convert into each other freely.
//
// Reading a blob's bytes or length from a value that is not a blob is an invariant failure:
// "assertion failure: is_blob()".
#pragma once

#include "kucross/kuc_ref.h"
#include "kuw/kuw_export.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kuw {

enum class data_kind_t : std::uint8_t { none, blob, real, string };

// The shared representation of a value; its bytes follow it in the same block.
class KUW_EXPORT data_rep_t final : public kuc::counted_t {
public:
    data_kind_t kind;
    std::uint64_t time;
    std::size_t size; // byte count of a blob or string
    double real;

    unsigned char* bytes() noexcept { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* bytes() const noexcept { return reinterpret_cast<const unsigned char*>(this + 1); }

    // Returns: a new representation with room for size bytes, from nb_malloc with allocation
    // class cls, or nullptr when there is no memory. Thread: [any thread]; lock-free.
    static data_rep_t* create(unsigned cls, data_kind_t kind, std::uint64_t time, std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    data_rep_t() = default;
};

// What both handle types can do. An empty handle holds no value and has time 0.
// Thread: a handle object is used by one thread at a time; the value is immutable and may be
// read on any thread.
class KUW_EXPORT data_base_t {
public:
    data_kind_t kind() const noexcept { return rep_ ? rep_->kind : data_kind_t::none; }
    bool is_null() const noexcept { return kind() == data_kind_t::none; }
    bool is_blob() const noexcept { return kind() == data_kind_t::blob; }
    bool is_real() const noexcept { return kind() == data_kind_t::real; }
    bool is_string() const noexcept { return kind() == data_kind_t::string; }
    std::uint64_t time() const noexcept { return rep_ ? rep_->time : 0; }

    // Returns: a blob's length and bytes. Asserts is_blob().
    std::size_t blob_size() const;
    const unsigned char* blob_data() const;
    // Returns: the number of a real value. Asserts is_real().
    double as_real() const;
    // Returns: the text of a string value. Asserts is_string().
    std::string_view as_string() const;

    // Returns: the order of this value against other as a sign: by kind, then by value (blobs
    // and strings as unsigned bytes, a proper prefix first; reals by number, every NaN equal to
    // the others and after all numbers). With values_only false, equal values are further
    // ordered by timestamp. A total order.
    int compare(const data_base_t& other, bool values_only) const noexcept;

    const kuc::ref_t<data_rep_t>& rep() const noexcept { return rep_; }

protected:
    data_base_t() noexcept = default;
    explicit data_base_t(kuc::ref_t<data_rep_t> rep) noexcept : rep_(static_cast<kuc::ref_t<data_rep_t>&&>(rep)) {}

    kuc::ref_t<data_rep_t> rep_;
};

class data_nb_t;

// A value kept by set-up code: paths, ids.
class KUW_EXPORT data_t : public data_base_t {
public:
    data_t() noexcept = default;
    explicit data_t(kuc::ref_t<data_rep_t> rep) noexcept : data_base_t(static_cast<kuc::ref_t<data_rep_t>&&>(rep)) {}
    data_t(const data_nb_t& other) noexcept;
};

// A value made and passed on the fast thread.
class KUW_EXPORT data_nb_t : public data_base_t {
public:
    data_nb_t() noexcept = default;
    explicit data_nb_t(kuc::ref_t<data_rep_t> rep) noexcept : data_base_t(static_cast<kuc::ref_t<data_rep_t>&&>(rep)) {}
    data_nb_t(const data_t& other) noexcept : data_base_t(other.rep()) {}
};

inline data_t::data_t(const data_nb_t& other) noexcept : data_base_t(other.rep()) {}

// Effects: makes a fresh blob of size bytes with timestamp time in allocation class cls, and
// sets *bytes to its payload, to be filled before the value is passed on.
// Returns: the blob; on allocation failure an empty handle, with *bytes set to nullptr.
// Thread: [any thread]; lock-free in steady state (nb_malloc).
KUW_EXPORT data_nb_t makeblob_nb_ex(unsigned cls, std::uint64_t time, std::size_t size, unsigned char** bytes) noexcept;

// Returns: a blob holding a copy of the bytes (allocation class 2), or an empty handle on
// allocation failure. Thread: [any thread].
KUW_EXPORT data_nb_t makeblob_nb(std::uint64_t time, const void* bytes, std::size_t size) noexcept;

// Returns: a value holding no value, with a timestamp. Thread: [any thread].
KUW_EXPORT data_nb_t makenone_nb(std::uint64_t time) noexcept;

// Returns: a real number value. Thread: [any thread].
KUW_EXPORT data_nb_t makereal_nb(double value, std::uint64_t time) noexcept;

// Returns: a string value (paths are strings). Thread: [any thread]; throws std::bad_alloc when
// there is no memory.
KUW_EXPORT data_t makestring(std::string_view text, std::uint64_t time = 0);

// Orders values for ordered containers: compare(other, true) < 0.
struct data_less_t {
    bool operator()(const data_base_t& a, const data_base_t& b) const noexcept { return a.compare(b, true) < 0; }
};

} // namespace kuw

/*
 * Builds reference-counted data values, gives checked access to their contents and orders them.
 * Each maker goes through data_rep_t::create, which puts the header and its payload in one block,
 * and fills the value in before handing out a handle, because readers on other threads rely on it
 * no longer changing. The makers ending in _nb report a lack of memory with an empty handle, while
 * makestring throws.
 */
#include "kuw/kuw_data.h"

#include "kucross/kuc_lck.h"
#include "kucross/kuc_nbmalloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kuw {

data_rep_t* data_rep_t::create(unsigned cls, data_kind_t kind, std::uint64_t time, std::size_t size) noexcept
{
    // The sum with the header must not wrap: a size of SIZE_MAX would ask for only
    // sizeof(data_rep_t) - 1 bytes.
    if (size > SIZE_MAX - sizeof(data_rep_t))
        return nullptr;
    void* memory = kuc::nb_malloc(cls, sizeof(data_rep_t) + size);
    if (!memory)
        return nullptr;
    // Only the header is constructed here; the payload stays uninitialised until the maker writes
    // it.
    auto* rep = new (memory) data_rep_t();
    rep->kind = kind;
    rep->time = time;
    rep->size = size;
    rep->real = 0;
    return rep;
}

// The block came from nb_malloc in create, so deleting a representation must give it back there
// and not to the global heap.
void data_rep_t::operator delete(void* p) noexcept { kuc::nb_free(p); }

std::size_t data_base_t::blob_size() const
{
    KUC_ASSERT_AT(is_blob(), "./kuw/kuw_data", 220);
    return rep_->size;
}

const unsigned char* data_base_t::blob_data() const
{
    KUC_ASSERT_AT(is_blob(), "./kuw/kuw_data", 220);
    return rep_->bytes();
}

double data_base_t::as_real() const
{
    KUC_ASSERT(is_real());
    return rep_->real;
}

std::string_view data_base_t::as_string() const
{
    KUC_ASSERT(is_string());
    // The view points into the representation and has no terminating zero; it stays valid only
    // while some handle holds the value.
    return {reinterpret_cast<const char*>(rep_->bytes()), rep_->size};
}

namespace {

// Comparing instead of subtracting keeps unsigned sizes and times from wrapping: sign(3, 5) is -1.
int sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Reals by number, with every NaN equal to the others and after all numbers, so that the order
// stays total.
int compare_reals(double a, double b)
{
    const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
    // One NaN lets the flags decide, so NaN against 1.0 gives sign(true, false) = 1, and two NaNs
    // give 0.
    return a_nan || b_nan ? sign(a_nan, b_nan) : sign(a, b);
}

int compare_bytes(const data_rep_t& a, const data_rep_t& b)
{
    std::size_t common = std::min(a.size, b.size);
    // For "ab" and "abc" the two common bytes are equal, so the sizes decide: sign(2, 3) = -1.
    if (int c = common ? std::memcmp(a.bytes(), b.bytes(), common) : 0)
        return c < 0 ? -1 : 1;
    return sign(a.size, b.size);
}

} // namespace

int data_base_t::compare(const data_base_t& other, bool values_only) const noexcept
{
    // Values of different kinds end here. Below, both have the same kind, and an empty handle
    // counts as none, so the cases that read rep_ have one on both sides.
    if (int c = sign(static_cast<int>(kind()), static_cast<int>(other.kind())))
        return c;
    int c = 0;
    switch (kind()) {
    case data_kind_t::none:
        break;
    case data_kind_t::blob:
    case data_kind_t::string:
        c = compare_bytes(*rep_, *other.rep_);
        break;
    case data_kind_t::real:
        c = compare_reals(rep_->real, other.rep_->real);
        break;
    }
    if (c != 0 || values_only)
        return c;
    return sign(time(), other.time());
}

data_nb_t makeblob_nb_ex(unsigned cls, std::uint64_t time, std::size_t size, unsigned char** bytes) noexcept
{
    // Even a blob of size 0 gets a non-null payload pointer, so a null *bytes means failure only.
    data_rep_t* rep = data_rep_t::create(cls, data_kind_t::blob, time, size);
    *bytes = rep ? rep->bytes() : nullptr;
    return data_nb_t(kuc::ref_t<data_rep_t>(rep));
}

data_nb_t makeblob_nb(std::uint64_t time, const void* bytes, std::size_t size) noexcept
{
    unsigned char* payload;
    data_nb_t blob = makeblob_nb_ex(kuc::lck_class, time, size, &payload);
    // The size test lets callers pass null bytes for an empty blob, as memcpy requires valid
    // pointers even for length 0.
    if (payload && size)
        std::memcpy(payload, bytes, size);
    return blob;
}

data_nb_t makenone_nb(std::uint64_t time) noexcept
{
    // Unlike an empty handle, this one has a representation, so is_null() is true and time() still
    // returns the given time.
    return data_nb_t(kuc::ref_t<data_rep_t>(data_rep_t::create(kuc::lck_class, data_kind_t::none, time, 0)));
}

data_nb_t makereal_nb(double value, std::uint64_t time) noexcept
{
    data_rep_t* rep = data_rep_t::create(kuc::lck_class, data_kind_t::real, time, 0);
    if (rep)
        rep->real = value;
    return data_nb_t(kuc::ref_t<data_rep_t>(rep));
}

data_t makestring(std::string_view text, std::uint64_t time)
{
    data_rep_t* rep = data_rep_t::create(kuc::lck_class, data_kind_t::string, time, text.size());
    if (!rep)
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(rep->bytes(), text.data(), text.size());
    return data_t(kuc::ref_t<data_rep_t>(rep));
}

} // namespace kuw

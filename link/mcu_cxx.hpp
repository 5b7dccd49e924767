// SPDX-License-Identifier: GPL-2.0
/*
 * What the freestanding C++ side has in place of the kernel's headers, which
 * it does not include: the kernel's names for the integer types, __printf,
 * and span, the one way a buffer is passed between its functions.
 */
#ifndef MCU_CXX_HPP
#define MCU_CXX_HPP

#ifndef __printf
#define __printf(a, b) __attribute__((format(printf, a, b)))
#endif

/* The kernel's own; C code gets them (or its macros) from <linux/string.h>. */
extern "C" void *memcpy(void *dst, const void *src, __SIZE_TYPE__ len);
extern "C" void *memset(void *dst, int c, __SIZE_TYPE__ len);

using u8 = unsigned char;
using u16 = unsigned short;

static_assert(sizeof(u8) == 1 && sizeof(u16) == 2, "kernel integer sizes");

namespace mcu {

using size_t = __SIZE_TYPE__;

/*
 * A buffer that knows its length. Every bound of a buffer is kept here: a
 * part of a span never reaches past it, and a copy into one never writes
 * past its end.
 */
template <typename T>
class span {
public:
	constexpr span(T *data, size_t size) : data_(data), size_(size) {}
	template <size_t N>
	constexpr span(T (&array)[N]) : data_(array), size_(N) {}

	constexpr T *data() const { return data_; }
	constexpr size_t size() const { return size_; }

	/* What follows the first @n elements (nothing when n >= size()). */
	constexpr span from(size_t n) const
	{
		return n <= size_ ? span(data_ + n, size_ - n) : span(data_ + size_, 0);
	}

	/*
	 * Copies @src to the start of the span, as much of it as fits; the
	 * number of elements copied.
	 */
	template <typename S>
	size_t copy_from(span<S> src) const
	{
		static_assert(sizeof(S) == sizeof(T), "elements of one size");
		size_t n = src.size() < size_ ? src.size() : size_;

		memcpy(data_, src.data(), n * sizeof(T));
		return n;
	}

	/* Sets every element to 0. */
	void clear() const { memset(data_, 0, size_ * sizeof(T)); }

private:
	T *data_;
	size_t size_;
};

} // namespace mcu

#endif /* MCU_CXX_HPP */

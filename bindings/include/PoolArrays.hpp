// The engine's PoolByteArray.
#ifndef GODOT_POOLARRAYS_HPP
#define GODOT_POOLARRAYS_HPP

#include "Defs.hpp"

#include <stdint.h>

namespace godot {

class PoolByteArray {
	godot_pool_byte_array _godot_array;

	friend class File;

public:
	// A read lock on the array's bytes; ptr() is valid while the Read lives.
	class Read {
		godot_pool_byte_array_read_access *_read_access;

	public:
		explicit Read(godot_pool_byte_array_read_access *p_access) :
			_read_access(p_access) {}
		Read(const Read &) = delete;
		Read &operator=(const Read &) = delete;
		Read(Read &&p_other) noexcept :
			_read_access(p_other._read_access) {
			p_other._read_access = nullptr;
		}
		~Read();
		const uint8_t *ptr() const;
	};

	PoolByteArray();
	PoolByteArray(const PoolByteArray &p_other);
	PoolByteArray &operator=(const PoolByteArray &p_other);
	~PoolByteArray();

	uint8_t operator[](int p_index) const;
	int64_t size() const;
	Read read() const;
};

} // namespace godot

#endif

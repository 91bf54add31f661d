// The engine's PoolByteArray.
#include "PoolArrays.hpp"

namespace godot {

// Owns one engine array handle: each constructor initialises it, the destructor destroys it, and
// the other methods pass it to the engine. Bytes can be fetched singly or through a Read.
PoolByteArray::PoolByteArray() {
	api->godot_pool_byte_array_new(&_godot_array);
}

PoolByteArray::PoolByteArray(const PoolByteArray &p_other) {
	api->godot_pool_byte_array_new_copy(&_godot_array, &p_other._godot_array);
}

PoolByteArray &PoolByteArray::operator=(const PoolByteArray &p_other) {
	// Self-assignment must be skipped, because the destroy below would release the very array
	// about to be copied.
	if (this != &p_other) {
		api->godot_pool_byte_array_destroy(&_godot_array);
		api->godot_pool_byte_array_new_copy(&_godot_array, &p_other._godot_array);
	}
	return *this;
}

PoolByteArray::~PoolByteArray() {
	api->godot_pool_byte_array_destroy(&_godot_array);
}

// No bounds check is made here; keep p_index within 0 to size() - 1.
uint8_t PoolByteArray::operator[](int p_index) const {
	return api->godot_pool_byte_array_get(&_godot_array, p_index);
}

int64_t PoolByteArray::size() const {
	return api->godot_pool_byte_array_size(&_godot_array);
}

// The returned Read owns the access and gives it back when destroyed, so don't keep its ptr()
// longer.
PoolByteArray::Read PoolByteArray::read() const {
	return Read(api->godot_pool_byte_array_read(&_godot_array));
}

PoolByteArray::Read::~Read() {
	if (_read_access) {
		api->godot_pool_byte_array_read_access_destroy(_read_access);
	}
}

const uint8_t *PoolByteArray::Read::ptr() const {
	return _read_access ? api->godot_pool_byte_array_read_access_ptr(_read_access) : nullptr;
}

} // namespace godot

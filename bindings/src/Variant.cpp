// The engine's Variant.
#include "Variant.hpp"

namespace godot {

// Holds one engine variant, built from nil, a bool, an int or another variant, and destroyed with
// the wrapper. The conversion operators ask the engine to convert the value, whereas _object()
// checks the stored type first.
Variant::Variant() {
	api->godot_variant_new_nil(&_godot_variant);
}

Variant::Variant(const Variant &p_other) {
	api->godot_variant_new_copy(&_godot_variant, &p_other._godot_variant);
}

Variant::Variant(bool p_bool) {
	api->godot_variant_new_bool(&_godot_variant, p_bool);
}

Variant::Variant(int p_int) {
	api->godot_variant_new_int(&_godot_variant, p_int);
}

Variant &Variant::operator=(const Variant &p_other) {
	// Without this test, self-assignment would destroy the value and then copy from it.
	if (this != &p_other) {
		api->godot_variant_destroy(&_godot_variant);
		api->godot_variant_new_copy(&_godot_variant, &p_other._godot_variant);
	}
	return *this;
}

Variant::~Variant() {
	api->godot_variant_destroy(&_godot_variant);
}

Variant::operator bool() const {
	return api->godot_variant_as_bool(&_godot_variant);
}

// The engine's integers are 64-bit; a script method's int keeps the low 32 bits.
Variant::operator int() const {
	// For example, 4294967297 (2^32 + 1) comes out as 1.
	return static_cast<int>(api->godot_variant_as_int(&_godot_variant));
}

Variant::operator String() const {
	return String(api->godot_variant_as_string(&_godot_variant));
}

// Returns null for a variant of another type. The pointer carries no reference of its own, so take
// one if the object must outlive this variant.
godot_object *Variant::_object() const {
	if (api->godot_variant_get_type(&_godot_variant) != GODOT_VARIANT_TYPE_OBJECT) {
		return nullptr;
	}
	return api->godot_variant_as_object(&_godot_variant);
}

} // namespace godot

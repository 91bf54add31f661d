// The engine's Variant, as far as script arguments and results need it.
#ifndef GODOT_VARIANT_HPP
#define GODOT_VARIANT_HPP

#include "Defs.hpp"
#include "String.hpp"

namespace godot {

// Exactly one godot_variant: the engine's argument arrays can be read as Variants.
class Variant {
	godot_variant _godot_variant;

public:
	Variant();
	Variant(const Variant &p_other);
	Variant(bool p_bool);
	Variant(int p_int);
	Variant &operator=(const Variant &p_other);
	~Variant();

	// Conversions as the engine makes them; a value of another type converts the engine's way.
	operator bool() const;
	operator int() const;
	operator String() const;

	godot_object *_object() const;
};

} // namespace godot

#endif

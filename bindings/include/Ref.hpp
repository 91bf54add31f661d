// The holder of one counted reference on an engine object.
#ifndef GODOT_REF_HPP
#define GODOT_REF_HPP

namespace godot {

// Either empty or owning exactly one reference on a T (a Reference); releasing it frees
// the object when that was the last reference.
template <class T>
class Ref {
	T *reference = nullptr;

	void ref_pointer(T *p_object) {
		if (p_object && p_object->init_ref()) {
			reference = p_object;
		}
	}

public:
	Ref() = default;
	Ref(const Ref &p_other) {
		if (p_other.reference && p_other.reference->reference()) {
			reference = p_other.reference;
		}
	}
	Ref(Ref &&p_other) noexcept :
		reference(p_other.reference) {
		p_other.reference = nullptr;
	}
	Ref &operator=(Ref p_other) noexcept {
		T *old = reference;
		reference = p_other.reference;
		p_other.reference = old;
		return *this;
	}
	~Ref() { unref(); }

	// Holds a new T made by T::_new(); stays empty when the engine gives none.
	void instance() {
		unref();
		ref_pointer(T::_new());
	}

	void unref() {
		if (reference && reference->unreference()) {
			reference->free();
		}
		reference = nullptr;
	}

	bool is_valid() const { return reference != nullptr; }
	T *ptr() const { return reference; }
	T *operator->() const { return reference; }
	T &operator*() const { return *reference; }
};

} // namespace godot

#endif

// Loading, class registration and the script-method call wrappers of the binding layer.
#ifndef GODOT_HPP
#define GODOT_HPP

#include "Defs.hpp"
#include "Ref.hpp"
#include "Reference.hpp"
#include "String.hpp"
#include "TagDB.hpp"
#include "Variant.hpp"

#include <stddef.h>

#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace godot {

class Godot {
public:
	// Keeps the engine's tables from p_options (which live only during the call) and sets
	// up the engine classes. On an engine without core API 1.2 or NativeScript 1.1 it
	// reports what is missing through the options and leaves registration disabled.
	static void gdnative_init(godot_gdnative_init_options *p_options);
	static void gdnative_terminate(godot_gdnative_terminate_options *p_options);
	static void nativescript_init(void *p_handle);
};

struct _RegisterState {
	// The handle of the latest godot_nativescript_init; the engine's, valid during that call.
	static void *nativescript_handle;
	// Our index among the engine's instance-binding languages.
	static int language_index;
};

namespace detail {

// Whether gdnative_init found every table that registration needs.
bool registration_enabled();

// Prints the one error of a refused script call (too few arguments, no instance).
void refuse_call(const char *p_class, const char *p_method, int p_arity, int p_given, const void *p_instance);
// Prints the error of a method that registration had to leave out.
void method_left_out(const char *p_class, const char *p_method);

// A new script object of p_class with one reference that the caller owns, or null.
godot_object *new_script_object(const char *p_class);
void *script_instance_of(godot_object *p_object, size_t p_type_tag);

} // namespace detail

// Gives a script class the statics that registration and the engine expect of it.
#define GODOT_SCRIPT_CLASS(m_name, m_base)                                                                   \
public:                                                                                                      \
	enum { ___CLASS_IS_SCRIPT = 1 };                                                                         \
	static const char *___get_class_name() {                                                                 \
		return #m_name;                                                                                      \
	}                                                                                                        \
	static const char *___get_godot_class_name() {                                                           \
		return m_base::___get_godot_class_name();                                                            \
	}                                                                                                        \
	static const char *___get_base_class_name() {                                                            \
		return m_base::___get_class_name();                                                                  \
	}                                                                                                        \
	static size_t ___get_id() {                                                                              \
		return typeid(m_name).hash_code();                                                                   \
	}                                                                                                        \
	static size_t ___get_base_id() {                                                                         \
		return m_base::___get_id();                                                                          \
	}                                                                                                        \
	/* A new object carrying one reference that the caller gives back; null on failure. */                   \
	static m_name *_new() {                                                                                  \
		return static_cast<m_name *>(::godot::detail::script_instance_of(                                    \
				::godot::detail::new_script_object(#m_name), ___get_id()));                                  \
	}                                                                                                        \
	static m_name *___get_from_variant(const ::godot::Variant &p_variant) {                                  \
		return static_cast<m_name *>(::godot::detail::script_instance_of(p_variant._object(), ___get_id())); \
	}                                                                                                        \
                                                                                                             \
private:

// Create and destroy functions of a script class. Instances come from the ordinary heap,
// value-initialised; creation calls nothing in the engine. A failed allocation gives null,
// which the call wrappers refuse.
template <class T>
void *_godot_class_instance_func(godot_object *p_owner, void *) {
	T *instance = new (std::nothrow) T();
	if (!instance) {
		return nullptr;
	}
	instance->_owner = p_owner;
	instance->_type_tag = T::___get_id();
	instance->_init();
	return instance;
}

template <class T>
void _godot_class_destroy_func(godot_object *, void *, void *p_instance) {
	delete static_cast<T *>(p_instance);
}

template <class T>
struct _ArgCast {
	static T _arg_cast(Variant p_arg) { return p_arg; }
};

// The method data of one script method: the member function it runs, and its script name
// for the errors of refused calls (a literal, kept for the life of the library).
template <class T, class R, class... As>
struct _WrappedMethod {
	R(T::*f)
	(As...);
	const char *name;

	template <size_t... I>
	void apply(Variant *r_ret, T *p_object, Variant **p_args, std::index_sequence<I...>) {
		if constexpr (std::is_void_v<R>) {
			(p_object->*f)(_ArgCast<As>::_arg_cast(*p_args[I])...);
		} else {
			// The result is made in place of the nil it replaces: the same value as assigning
			// a temporary, with two engine calls fewer.
			R result = (p_object->*f)(_ArgCast<As>::_arg_cast(*p_args[I])...);
			r_ret->~Variant();
			new (r_ret) Variant(result);
		}
	}
};

// The engine's entry for a script call. The argument values are the engine's: they are
// read through copies and never changed. A call with fewer arguments than the method
// takes, or on an object without an instance, is refused with one engine error.
template <class T, class R, class... As>
godot_variant __wrapped_method(godot_object *, void *p_method_data, void *p_user_data, int p_num_args, godot_variant **p_args) {
	godot_variant v;
	api->godot_variant_new_nil(&v);

	auto *method = static_cast<_WrappedMethod<T, R, As...> *>(p_method_data);
	constexpr int arity = static_cast<int>(sizeof...(As));
	if (p_num_args < arity || !p_user_data) {
		detail::refuse_call(T::___get_class_name(), method->name, arity, p_num_args, p_user_data);
		return v;
	}
	method->apply(reinterpret_cast<Variant *>(&v), static_cast<T *>(p_user_data), reinterpret_cast<Variant **>(p_args), std::index_sequence_for<As...>{});
	return v;
}

// Registers one script method of T; its wrapper and record type follow from the member
// pointer's type. The record comes from godot_alloc and belongs to the engine, which frees
// it with godot_free. Without memory for it the method is left out with an engine error.
template <class T, class R, class... As>
void register_method(const char *p_name, R (T::*p_method)(As...), godot_method_rpc_mode p_rpc_type = GODOT_METHOD_RPC_MODE_DISABLED) {
	using Record = _WrappedMethod<T, R, As...>;
	void *memory = api->godot_alloc(static_cast<int>(sizeof(Record)));
	if (!memory) {
		detail::method_left_out(T::___get_class_name(), p_name);
		return;
	}
	Record *record = new (memory) Record{ p_method, p_name };

	godot_instance_method method = { &__wrapped_method<T, R, As...>, record, api->godot_free };
	godot_method_attributes attributes = { p_rpc_type };
	nativescript_api->godot_nativescript_register_method(_RegisterState::nativescript_handle, T::___get_class_name(), p_name, attributes, method);
}

// Registers the script class T with the engine, its type tag, then its methods.
template <class T>
void register_class() {
	if (!detail::registration_enabled()) {
		return;
	}
	_TagDB::register_type(T::___get_id(), T::___get_base_id());

	godot_instance_create_func create = { &_godot_class_instance_func<T>, nullptr, nullptr };
	godot_instance_destroy_func destroy = { &_godot_class_destroy_func<T>, nullptr, nullptr };
	nativescript_api->godot_nativescript_register_class(_RegisterState::nativescript_handle, T::___get_class_name(), T::___get_base_class_name(), create, destroy);
	nativescript_1_1_api->godot_nativescript_set_type_tag(_RegisterState::nativescript_handle, T::___get_class_name(), reinterpret_cast<const void *>(T::___get_id()));

	T::_register_methods();
}

} // namespace godot

#endif

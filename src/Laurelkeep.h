// GDLaurelkeep: the script class through which a game reads and records its trophies.
#ifndef LAURELKEEP_PLUGIN_H
#define LAURELKEEP_PLUGIN_H

#include <Godot.hpp>
#include <Reference.hpp>
#include <String.hpp>

// One object per script instance, owned by the engine through its reference count. An
// instance is its bound engine object, its type tag and game_id, nothing else: it has no
// constructor, destructor or virtual function, and the create function sets it up.
class GDLaurelkeep : public godot::Reference {
	GODOT_SCRIPT_CLASS(GDLaurelkeep, godot::Reference)

	// The trophy library's id of this object's game: -1 until setGameFromFile.
	int game_id;

public:
	static void _register_methods();
	void _init();

	bool start(bool server, godot::String savedir);
	bool getTrophy(godot::String name);
	int getTrophyStat(godot::String name);
	void setGameFromFile(godot::String filename, godot::String datadir);
	void setTrophy(godot::String name);
	void setTrophyStat(godot::String name, int progress);
};

#endif

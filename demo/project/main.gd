extends SceneTree
# A small headless game that keeps its trophies with Laurelkeep: it starts the trophy
# system with a save directory, shows every trophy, unlocks one and advances a stat.
# Run it again and the trophies of the last run are still there.

const Laurelkeep = preload("res://addons/laurelkeep/laurelkeep.gdns")
const GAME_FILE = "game.trophies"


func _init():
	var savedir = OS.get_user_data_dir().plus_file("trophies")
	# The trophy library creates no directories: make the save directory first.
	if Directory.new().make_dir_recursive(savedir) != OK:
		printerr("Cannot make the save directory ", savedir)
		quit(1)
		return

	var trophies = Laurelkeep.new()
	print("Saves in ", savedir)
	print("start: ", trophies.start(false, savedir))
	trophies.setGameFromFile(GAME_FILE, "res://")

	var names = trophy_names("res://" + GAME_FILE)
	print("Trophies before this run:")
	show(trophies, names)

	trophies.setTrophy("first_steps")
	trophies.setTrophyStat("collector", trophies.getTrophyStat("collector") + 3)
	print("Unlocked first_steps, collected 3 more.")

	print("Trophies now:")
	show(trophies, names)
	quit()


func show(trophies, names):
	for name in names:
		var state = "unlocked" if trophies.getTrophy(name) else "locked"
		print("  %-12s %-8s progress %d" % [name, state, trophies.getTrophyStat(name)])


# The class has no listing method: the game knows its trophies from its own game file.
func trophy_names(path):
	var names = []
	var file = File.new()
	if file.open(path, File.READ) != OK:
		return names
	var first = true
	while not file.eof_reached():
		var line = file.get_line().split("#")[0].strip_edges()
		if line.empty():
			continue
		if first:
			first = false  # the "game <key>" line
			continue
		names.append(line.split(" ", false)[0])
	file.close()
	return names

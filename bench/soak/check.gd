extends SceneTree
# The soak's second engine run, under the same HOME as soak.gd: the saved game, loaded
# afresh from its save directory, must read every trophy as the first run left it.
# Prints "figure: <name> <value> <target>" lines; exits non-zero on a lost trophy.

const GAME_DIR = "user://"
const SAVED_GAME = "soak-saved.trophies"
const EXPECTED = "user://soak-expected.json"


func _init():
	# Stays 1 unless every trophy was compared: a crash or an early return can't pass.
	OS.exit_code = 1
	var f = File.new()
	if f.open(EXPECTED, File.READ) != OK:
		print("soak: the first run left no " + EXPECTED)
		quit(1)
		return
	var recorded = parse_json(f.get_as_text())
	f.close()
	var trophies_script = load("res://addons/laurelkeep/laurelkeep.gdns")
	if not recorded is Dictionary or trophies_script == null:
		print("soak: no record to compare, or the plug-in did not load")
		quit(1)
		return

	var trophies = trophies_script.new()
	if not trophies.start(false, recorded["savedir"]):
		print("soak: start with the save directory failed")
		quit(1)
		return
	trophies.setGameFromFile(SAVED_GAME, GAME_DIR)

	var lost = 0
	var expected = recorded["trophies"]
	for name in expected:
		var unlocked = trophies.getTrophy(name)
		var stat = trophies.getTrophyStat(name)
		# JSON gives its numbers back as floats.
		if unlocked != expected[name][0] or stat != int(expected[name][1]):
			lost += 1
			if lost <= 5:
				print("soak: %s reads %s %d, the first run left %s %d" % [name, unlocked, stat, expected[name][0], expected[name][1]])
	print("figure: soak_trophies_checked %d -" % expected.size())
	print("figure: soak_trophies_lost %d 0" % lost)
	quit(0 if lost == 0 and expected.size() > 0 else 1)

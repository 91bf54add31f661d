extends "res://runners/runner.gd"
# The second of two engine runs under one HOME: finds what persistence_record.gd recorded.


func run():
	var obj = load(GDNS).new()
	var savedir = make_save_dir("e2e-persistence")
	check_eq("start with the save directory", obj.start(false, savedir), true)
	obj.setGameFromFile("laurels.txt", GAMES)
	var rows = [
		# trophy, unlocked, progress
		["first-steps", true, 1],
		["collector", false, 3],
		["médaille-d'or", true, 3],
		["42", false, 0],
	]
	for row in rows:
		check_eq(row[0] + ": unlocked as the first run left it", obj.getTrophy(row[0]), row[1])
		check_eq(row[0] + ": progress as the first run left it", obj.getTrophyStat(row[0]), row[2])
	return true

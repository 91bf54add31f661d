extends SceneTree
# The soak's first engine run: 2,000,000 calls of the six methods on the stand-in trophy
# library, with objects made and dropped and names drawn from a pool of 1,000, while the
# resident memory is taken at every tenth of the calls. After the first tenth it must grow
# by less than 1 MiB in all. Most of the run is in memory only (server true); its last
# phase records a few thousand changes to a game saved in a directory and writes what every
# trophy then reads as, for check.gd to compare in a fresh engine run.
# Prints "figure: <name> <value> <target>" lines; exits non-zero on growth or a mismatch.

const Resident = preload("res://resident.gd")
const TOTAL_CALLS = 2000000
const STEPS = 10
const POOL = 1000
const GAMES = 3
const OBJECTS = 4
const SAVE_CHANGES = 4000
const MAX_GROWTH = 1024 * 1024
const SEED = 20200804

const GAME_DIR = "user://"
const SAVED_GAME = "soak-saved.trophies"
const EXPECTED = "user://soak-expected.json"

var trophies_script
var rng = RandomNumberGenerator.new()
var names = []
var objects = []
var saver
var calls = 0
var failures = []
# The saved game's model and the answers read back, keyed by pool index and by name, made
# at the start so that the last step's memory holds no more of the script's own.
var progress = {}
var answers = {}


func _init():
	# Stays 1 unless the run gets to its verdict: a crash or an early return can't pass.
	OS.exit_code = 1
	trophies_script = load("res://addons/laurelkeep/laurelkeep.gdns")
	if trophies_script == null:
		print("soak: the plug-in did not load")
		quit(1)
		return
	rng.seed = SEED
	for k in POOL:
		names.append("soak_trophy_%04d" % k)
		progress[k] = 0
		answers[names[k]] = [false, 0]
	var savedir = OS.get_user_data_dir().plus_file("saves")
	if Directory.new().make_dir_recursive(savedir) != OK or not write_game_files():
		print("soak: could not write the soak's files")
		quit(1)
		return

	# The saved game loads first, while the save directory is in force, and keeps it for the
	# rest of the process; the games loaded after start(true, "") live in memory only.
	saver = trophies_script.new()
	calls += 3
	if not saver.start(false, savedir):
		print("soak: start with the save directory failed")
		quit(1)
		return
	saver.setGameFromFile(SAVED_GAME, GAME_DIR)
	saver.start(true, "")
	for _k in OBJECTS:
		objects.append(new_player())

	var resident_at = []
	for step in STEPS:
		var step_end = TOTAL_CALLS * (step + 1) / STEPS
		if step == STEPS - 1:
			run_mixed(step_end - save_phase_calls())
			record_saved_changes(savedir)
		else:
			run_mixed(step_end)
		resident_at.append(resident())
		figure("soak_resident_kib_at_%d%%" % ((step + 1) * 100 / STEPS), resident_at[step] / 1024, "-")

	var growth = 0
	for step in range(1, STEPS):
		growth = max(growth, resident_at[step] - resident_at[0])
	figure("soak_calls", calls, "%d" % TOTAL_CALLS)
	figure("soak_growth_after_first_tenth_kib", "%.1f" % (growth / 1024.0), "<%d" % (MAX_GROWTH / 1024))
	if calls != TOTAL_CALLS:
		failures.append("made %d calls, not %d" % [calls, TOTAL_CALLS])
	if growth >= MAX_GROWTH:
		failures.append("resident memory grew by %d bytes after the first tenth" % growth)
	write_answers(savedir)
	for why in failures:
		print("soak: ", why)
	quit(0 if failures.empty() else 1)


func figure(name, value, target):
	print("figure: %s %s %s" % [name, value, target])


# Resident memory of the engine process in bytes.
func resident():
	var bytes = Resident.bytes()
	if bytes < 0:
		failures.append("cannot read the resident memory from /proc/self/status")
		return 0
	return bytes


func game_file(game):
	return "soak-%d.trophies" % game


# The goal of pool name k in the saved game: most are out of reach of the recorded
# progress, so it goes up and down; a tenth unlock when it reaches 50.
func saved_goal(k):
	return 50 if k % 10 == 0 else 1000000


# Each memory-only game has two thirds of the pool, so a third of the calls name a trophy
# the object's game lacks; the saved game has nine tenths of it.
func write_game_files():
	for game in GAMES:
		var text = "game soak_%d\n" % game
		for k in POOL:
			if k % GAMES != game:
				text += "%s %d\n" % [names[k], 1 + k % 100]
		if not write_text(GAME_DIR + game_file(game), text):
			return false
	var saved = "game soak_saved\n"
	for k in POOL:
		if in_saved_game(k):
			saved += "%s %d\n" % [names[k], saved_goal(k)]
	return write_text(GAME_DIR + SAVED_GAME, saved)


func in_saved_game(k):
	return k < POOL * 9 / 10


func write_text(path, text):
	var f = File.new()
	if f.open(path, File.WRITE) != OK:
		return false
	f.store_string(text)
	f.close()
	return true


# A new object on one of the memory-only games: one call.
func new_player():
	var o = trophies_script.new()
	o.setGameFromFile(game_file(rng.randi() % GAMES), GAME_DIR)
	calls += 1
	return o


# Mixed calls on the memory-only games until `until` calls have been made. Per 10,000
# calls: about 3,500 getTrophy, 3,500 getTrophyStat, 2,880 setTrophyStat, 50 setTrophy,
# 60 objects replaced (the old one freed, the new one given a game) and 10 starts.
func run_mixed(until):
	while calls < until:
		var pick = rng.randi() % 10000
		var name = names[rng.randi() % POOL]
		var o = objects[rng.randi() % OBJECTS]
		if pick < 3500:
			o.getTrophy(name)
		elif pick < 7000:
			o.getTrophyStat(name)
		elif pick < 9880:
			o.setTrophyStat(name, rng.randi() % 120)
		elif pick < 9930:
			o.setTrophy(name)
		elif pick < 9990:
			objects[rng.randi() % OBJECTS] = new_player()
			continue
		else:
			o.start(true, "")
		calls += 1


# The calls of the last phase: one start, the changes, and two reads of each pool name.
func save_phase_calls():
	return 1 + SAVE_CHANGES + 2 * POOL


# Records SAVE_CHANGES changes to the saved game, keeping a model of what each trophy must
# read as, then reads every pool name back and checks it against the model.
func record_saved_changes(savedir):
	saver.start(false, savedir)
	calls += 1
	for _c in SAVE_CHANGES:
		var k = rng.randi() % (POOL * 9 / 10)
		var goal = saved_goal(k)
		if rng.randi() % 50 == 0:
			saver.setTrophy(names[k])
			progress[k] = goal
		else:
			var value = rng.randi() % 60 if goal == 50 else rng.randi() % goal
			saver.setTrophyStat(names[k], value)
			if progress[k] < goal:
				progress[k] = int(clamp(value, 0, goal))
		calls += 1

	var mismatches = 0
	for k in POOL:
		var answer = answers[names[k]]
		answer[0] = saver.getTrophy(names[k])
		answer[1] = saver.getTrophyStat(names[k])
		calls += 2
		var want_stat = progress[k] if in_saved_game(k) else 0
		var want_unlocked = in_saved_game(k) and progress[k] == saved_goal(k)
		if answer[0] != want_unlocked or answer[1] != want_stat:
			mismatches += 1
			if mismatches <= 5:
				print("soak: %s reads %s %d, the model says %s %d" % [names[k], answer[0], answer[1], want_unlocked, want_stat])
	figure("soak_saved_changes", SAVE_CHANGES, "-")
	figure("soak_saved_model_mismatches", mismatches, "0")
	if mismatches > 0:
		failures.append("%d trophies of the saved game disagree with the model" % mismatches)


# What every pool name read as at the end, for check.gd.
func write_answers(savedir):
	var f = File.new()
	if f.open(EXPECTED, File.WRITE) != OK:
		failures.append("cannot write " + EXPECTED)
		return
	f.store_string(to_json({ "savedir": savedir, "trophies": answers }))
	f.close()

# make release: every release binary into release/, each checked by its bench under its
# emulator (tools/release/release.sh says which, and what it needs).
.PHONY: release
release:
	tools/release/release.sh

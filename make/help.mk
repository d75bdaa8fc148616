.PHONY: help
help:
	@echo 'Builds the engine with make and a C++ compiler alone (the tests, tools and Debian'
	@echo 'package come from CMake: see README.md and docs/building.md).'
	@echo
	@echo 'Targets:'
	@echo '  make -j [EXE=vantorel] [CXX=g++] [ARCH=level]   the engine at ./$$(EXE)'
	@echo '  make profile-build [ARCH=level] [CXX=...]       the same, profile-guided: built'
	@echo '                                                  instrumented, trained on bench, rebuilt'
	@echo '  make release                                    every release binary into release/,'
	@echo '                                                  each checked by its bench'
	@echo '  make web                                        the WebAssembly builds and the page into'
	@echo '                                                  web/dist/ (emscripten; docs/web.md)'
	@echo '  make clean                                      removes .make-build/ and ./$$(EXE)'
	@echo '  make help                                       this text'
	@echo
	@echo 'Processor levels (ARCH=, default x86-64-popcnt on x86-64, the compiler'\''s own elsewhere):'
	@$(foreach level,$(LEVELS),printf '  %-15s %s\n' '$(level)' '$(level_about.$(level))';)
	@echo
	@echo 'A build started on a processor that lacks its level'\''s instructions says which, and'
	@echo 'which build to take, and exits with status 1.'

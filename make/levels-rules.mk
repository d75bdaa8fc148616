# The start-up processor check (utils/cpu_check.cpp) is built for the target's baseline, not
# for the level, and learns the level's name; everything else is built with the level's flags.
CHECK_CXXFLAGS = $(filter-out $(ARCH_FLAGS),$(ENGINE_CXXFLAGS)) $(BASELINE_FLAGS) -DVANTOREL_ARCH_NAME='"$(ARCH)"'

$(BUILD_DIR)/utils/cpu_check.o: utils/cpu_check.cpp $(BUILD_DIR)/flags
	@mkdir -p $(@D)
	$(CXX) $(CHECK_CXXFLAGS) -MMD -MP -c $< -o $@

# First on the link line: where the object format keeps no constructor priorities (Mach-O),
# initialisers run in link order.
OBJECTS := $(BUILD_DIR)/utils/cpu_check.o $(filter-out $(BUILD_DIR)/utils/cpu_check.o,$(OBJECTS))

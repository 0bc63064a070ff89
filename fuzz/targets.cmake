# SPDX-License-Identifier: GPL-3.0-or-later
# The fuzz targets: fuzz/<name>_fuzz.cpp, with seed inputs in fuzz/corpus/<name>/.
set(NITEGLAZ_FUZZ_TARGETS parse_int posts_file setup_file checker_answers topic_json page_text entities page_rule query)
# What they are linked with: the bridge, and below it site, core and platform.
set(NITEGLAZ_FUZZ_LIBRARIES bridge)

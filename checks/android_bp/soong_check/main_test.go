package main

import (
	"bytes"
	"fmt"
	"io"
	"os"
	"regexp"
	"strings"
	"syscall"
	"testing"
)

// The tree this program stands in, whose Android.bp the cases break.
const tree = "../../.."

func readTreeBlueprint(t *testing.T) string {
	t.Helper()
	bp, err := readBlueprint(tree + "/Android.bp")
	if err != nil {
		t.Fatal(err)
	}
	return string(bp)
}

func analyseBlueprint(t *testing.T, bp string) []error {
	t.Helper()
	_, errs := analyse(tree, []byte(bp), t.TempDir())
	return errs
}

func TestTreeBlueprintPasses(t *testing.T) {
	if errs := analyseBlueprint(t, readTreeBlueprint(t)); len(errs) > 0 {
		t.Fatalf("Soong rejects the tree's Android.bp: %v", errs)
	}
}

// editOnce replaces old, which must occur once in bp, with new.
func editOnce(t *testing.T, bp, old, new string) string {
	t.Helper()
	if strings.Count(bp, old) != 1 {
		t.Fatalf("the edit's place occurs %d times in Android.bp, not once:\n%s", strings.Count(bp, old), old)
	}
	return strings.Replace(bp, old, new, 1)
}

// Each case edits one place of the tree's Android.bp (old, which must occur in it, becomes
// new) and expects Soong to reject the copy with a message that names the fault.
var brokenCopies = []struct {
	fault, old, new, message string
}{
	{"unknown property",
		`    stl: "libc++_static",`, `    stl: "libc++_static",
    stl_kind: "static",`,
		`unrecognized property "stl_kind"`},
	{"property of the wrong type",
		`    rtti: false,`, `    rtti: "no",`,
		`can't assign string value to bool property "rtti"`},
	{"unknown module type",
		`cc_library_shared {`, `cc_library_shard {`,
		`unrecognized module type "cc_library_shard"`},
	{"missing source",
		`        "src/slots/write_dev_params.cpp",`, `        "src/slots/write_dev_param.cpp",`,
		`module source path "src/slots/write_dev_param.cpp" does not exist`},
	{"missing version script",
		`    version_script: "src/libcfgdevparam.map",`, `    version_script: "src/cfgdevparam.map",`,
		`module source path "src/cfgdevparam.map" does not exist`},
	{"undefined dependency",
		`        "libcfgdevparam",
        "libjsoncpp",`, `        "libcfgdevparam",
        "libjsoncpp",
        "libutils",`,
		`"devcfg" depends on undefined module "libutils": no module of the tree, nor a platform library this check stands in for`},
	// Android refuses a platform library without a vendor variant as such, not as undefined.
	{"platform library without a vendor variant",
		`        "libcfgdevparam",
        "libjsoncpp",`, `        "libcfgdevparam",
        "libjsoncpp",
        "libandroid",`,
		`dependency "libandroid" of "devcfg" missing variant:
  os:android, image:vendor.VER`},
	{"undefined defaults",
		`    name: "libcfgdevparam_devcfg_parsers_fuzzer",
    defaults: [
        "libcfgdevparam_code_defaults",
        "libcfgdevparam_fuzz_defaults",`, `    name: "libcfgdevparam_devcfg_parsers_fuzzer",
    defaults: [
        "libcfgdevparam_code_defaults",
        "libcfgdevparam_fuzzer_defaults",`,
		`depends on undefined module "libcfgdevparam_fuzzer_defaults"`},
	{"vendor together with vendor_available",
		`    export_include_dirs: ["include"],`, `    export_include_dirs: ["include"],
    vendor_available: true,`,
		"vendor_available: doesn't make sense at the same time as `vendor: true`"},
	{"include path in cflags",
		`    cflags: ["-fvisibility=hidden"],`, `    cflags: [
        "-fvisibility=hidden",
        "-Iinclude",
    ],`,
		"Bad flag `-Iinclude`, use local_include_dirs or include_dirs instead"},
	{"version script in ldflags",
		`    ldflags: ["-Wl,--as-needed"],`, `    ldflags: [
        "-Wl,--as-needed",
        "-Wl,--version-script,src/libcfgdevparam.map",
    ],`,
		"Bad flag: `-Wl,--version-script,src/libcfgdevparam.map`, use version_script instead"},
	{"library in ldflags",
		`    ldflags: ["-Wl,--as-needed"],`, `    ldflags: [
        "-Wl,--as-needed",
        "-llog",
    ],`,
		"Bad flag: `-llog`, use shared_libs instead"},
	{"unsupported STL",
		`    stl: "libc++_static",`, `    stl: "gnustl_static",`,
		`stl: "gnustl_static" is not a supported STL`},
	{"fuzz_config field that Soong does not have",
		`        fuzz_on_haiku_host: false,`, `        fuzz_on_haiku_host: false,
        contact: "nobody@example.com",`,
		`unrecognized property "fuzz_config.contact"`},
	{"fuzz_config value outside Android 14's set",
		`        vector: "local_privileges_required",`, `        vector: "local",`,
		`fuzz_config.vector: "local" is not a value Android 14 and 15 know`},
	{"fuzz_config field of Android 14 with a value of the wrong type",
		`        fuzzed_code_usage: "shipped",`, `        fuzzed_code_usage: true,`,
		`fuzz_config.fuzzed_code_usage: must be a string`},
	{"package property that Android 14 does not have",
		`    default_applicable_licenses: ["libcfgdevparam_license"],`, `    default_applicable_licenses: ["libcfgdevparam_license"],
    default_owner: "vendor",`,
		`module "package ": default_owner: unrecognized property`},
	{"package naming a license that is not defined",
		`    default_applicable_licenses: ["libcfgdevparam_license"],`, `    default_applicable_licenses: ["libcfgdevparam_licence"],`,
		`default_applicable_licenses: "libcfgdevparam_licence" is no license module of the tree`},
	{"license text that does not exist",
		`    license_text: ["LICENSE"],`, `    license_text: ["LICENSE.txt"],`,
		`license "libcfgdevparam_license": license_text "LICENSE.txt" does not exist`},
	{"license kind that Android 14 does not have",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["Apache-2.0"],`,
		`"Apache-2.0" is no license kind of Android 14 or 15`},
	// Android 14 defines its kinds one by one: a known prefix is not a kind.
	{"SPDX-looking license kind that Android 14 does not define",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["SPDX-license-identifier-Foo-1.0"],`,
		`"SPDX-license-identifier-Foo-1.0" is no license kind of Android 14 or 15`},
	{"legacy-looking license kind that Android 14 does not define",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["legacy_bogus"],`,
		`"legacy_bogus" is no license kind of Android 14 or 15`},
	{"license kind of Android 15 only",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["SPDX-license-identifier-Unicode-3.0"],`,
		`"SPDX-license-identifier-Unicode-3.0" is a license kind of Android 15 only`},
	{"license naming a license_kind module that is not defined",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["libcfgdevparam_kind"],`,
		`"libcfgdevparam_kind" is no license kind of Android 14 or 15 (build/soong/licenses) nor a license_kind module of the tree`},
	{"fuzz_config routing outside Android 14's set",
		`        fuzz_on_haiku_host: false,`, `        fuzz_on_haiku_host: false,
        automatically_route_to: "bogus_team",`,
		`fuzz_config.automatically_route_to: "bogus_team" is not a value Android 14 and 15 know`},
	{"fuzzing_frameworks field that Android 14 does not have",
		`    srcs: ["fuzz/slot_read_fuzzer.cpp"],`, `    srcs: ["fuzz/slot_read_fuzzer.cpp"],
    fuzzing_frameworks: {
        honggfuzz: false,
    },`,
		`fuzzing_frameworks.honggfuzz: unrecognized property`},
	{"test_options field of Android 14 with a value of the wrong type",
		`    srcs: ["tests/unit/*.cpp"],`, `    srcs: ["tests/unit/*.cpp"],
    test_options: {
        unit_test: "yes",
    },`,
		`test_options.unit_test: must be a bool`},
	{"fuzzing_frameworks on a module type that has none",
		`    srcs: ["tests/unit/*.cpp"],`, `    srcs: ["tests/unit/*.cpp"],
    fuzzing_frameworks: {
        afl: false,
    },`,
		`unrecognized property "fuzzing_frameworks"`},
	{"vndk, which Android 15 no longer has",
		`    export_include_dirs: ["include"],`, `    export_include_dirs: ["include"],
    vndk: {
        enabled: false,
    },`,
		`vndk: unrecognized property in Android 15`},
	{"required module that no Android.bp defines",
		`        "devcfg-factory",`, `        "devcfg-factor",`,
		`module "devcfg" requires "devcfg-factor", which no Android.bp defines: Soong accepts that (Android 14 and 15 build the tree), but the image would lack "devcfg-factor", so this tree refuses it`},
	{"script that does not exist",
		`    src: "device/devcfg-factory.sh",`, `    src: "device/devcfg_factory.sh",`,
		`module source path "device/devcfg_factory.sh" does not exist`},
	// Visibility, as Android 14 and 15 check it (the first case at the column of their message).
	{"visibility name that Soong does not know",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: ["//visibility:everyone"],
}`,
		`:15: module "libcfgdevparam": visibility: unrecognized visibility rule "//visibility:everyone"`},
	{"//visibility:public beside another rule",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: [
        "//visibility:public",
        "//vendor/acme:__pkg__",
    ],
}`,
		`module "libcfgdevparam": visibility: cannot mix "//visibility:public" with any other visibility rules`},
	{"//visibility:override after another rule",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: [
        "//vendor/acme:__pkg__",
        "//visibility:override",
    ],
}`,
		`visibility: "//visibility:override" may only be used at the start of the visibility rules`},
	{"//visibility:legacy_public",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: ["//visibility:legacy_public"],
}`,
		`visibility: //visibility:legacy_public must not be used`},
	{"empty visibility",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: [],
}`,
		`visibility: must contain at least one visibility rule`},
	{"visibility rule without its slashes",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: ["vendor/acme"],
}`,
		`visibility: invalid visibility pattern "vendor/acme" must match //<package>:<scope>`},
	{"visibility naming a module rather than a scope",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: ["//vendor/acme/hal:libacme"],
}`,
		`visibility: invalid visibility pattern "//vendor/acme/hal:libacme". Must match`},
	{"//visibility:private from defaults beside a module's own rule",
		`cc_library_static {
    name: "libcfgdevparam_common",
    defaults: ["libcfgdevparam_defaults"],`, `cc_defaults {
    name: "libcfgdevparam_private_defaults",
    defaults: ["libcfgdevparam_defaults"],
    visibility: ["//visibility:private"],
}

cc_library_static {
    name: "libcfgdevparam_common",
    defaults: ["libcfgdevparam_private_defaults"],
    visibility: ["//vendor/acme:__pkg__"],`,
		`module "libcfgdevparam_common": visibility: cannot mix "//visibility:private" with any other visibility rules`},
	{"package visibility name that Soong does not know",
		`    default_applicable_licenses: ["libcfgdevparam_license"],`, `    default_applicable_licenses: ["libcfgdevparam_license"],
    default_visibility: ["//visibility:vendor"],`,
		`module "//": default_visibility: unrecognized visibility rule "//visibility:vendor"`},
	{"syntax error",
		`    rtti: false,`, `    rtti: false`,
		`expected "}", found Ident`},
}

func TestBrokenCopiesFail(t *testing.T) {
	bp := readTreeBlueprint(t)
	for _, c := range brokenCopies {
		t.Run(c.fault, func(t *testing.T) {
			errs := analyseBlueprint(t, editOnce(t, bp, c.old, c.new))
			for _, err := range errs {
				if strings.Contains(err.Error(), c.message) {
					return
				}
			}
			t.Errorf("no error names the fault %q; Soong reported %d:\n%v", c.message, len(errs), errs)
		})
	}
}

// Each case edits the tree's Android.bp in a way Android 14 and 15 accept, as brokenCopies
// does, and expects the analysis to pass.
var validCopies = []struct {
	what, old, new string
}{
	{"the platform's own license module",
		`    default_applicable_licenses: ["libcfgdevparam_license"],`, `    default_applicable_licenses: ["Android-Apache-2.0"],`},
	{"a license kind outside the SPDX and legacy names",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],`, `    license_kinds: ["BSD-Like-Binary-Only"],`},
	{"a license_kind module of the tree",
		`    license_kinds: ["SPDX-license-identifier-Apache-2.0"],
    license_text: ["LICENSE"],
}`, `    license_kinds: ["libcfgdevparam_kind"],
    license_text: ["LICENSE"],
}

license_kind {
    name: "libcfgdevparam_kind",
    conditions: ["notice"],
    url: "https://example.com/license",
}`},
	{"licenses on a module",
		`    name: "libcfgdevparam_test",`, `    name: "libcfgdevparam_test",
    licenses: ["libcfgdevparam_license"],`},
	{"a cc_test marked as a unit test",
		`    srcs: ["tests/unit/*.cpp"],`, `    srcs: ["tests/unit/*.cpp"],
    test_options: {
        unit_test: true,
    },`},
	{"a cc_fuzz kept from AFL",
		`    srcs: ["fuzz/slot_read_fuzzer.cpp"],`, `    srcs: ["fuzz/slot_read_fuzzer.cpp"],
    fuzzing_frameworks: {
        afl: false,
    },`},
	{"a fuzz_config routed as Android 14 routes",
		`        fuzz_on_haiku_host: false,`, `        fuzz_on_haiku_host: false,
        automatically_route_to: "memory_leak",`},
	{"each visibility rule that Android 14 and 15 know, alone or together as they allow",
		`    ldflags: ["-Wl,--as-needed"],
}`, `    ldflags: ["-Wl,--as-needed"],
    visibility: ["//visibility:public"],
}

cc_library_headers {
    name: "libcfgdevparam_visibility_private",
    vendor: true,
    visibility: ["//visibility:private"],
}

cc_library_headers {
    name: "libcfgdevparam_visibility_packages",
    vendor: true,
    visibility: [
        ":__subpackages__",
        "//vendor/acme/hal",
        "//vendor/acme/factory:__pkg__",
        "//vendor/acme/tools:__subpackages__",
        "//visibility:any_partition",
    ],
}

cc_library_headers {
    name: "libcfgdevparam_visibility_override",
    defaults: ["libcfgdevparam_visibility_defaults"],
    visibility: [
        "//visibility:override",
        "//vendor/acme:__subpackages__",
    ],
}

cc_defaults {
    name: "libcfgdevparam_visibility_defaults",
    vendor: true,
    visibility: ["//visibility:private"],
    defaults_visibility: ["//visibility:private"],
}`},
	{"the package's default visibility",
		`    default_applicable_licenses: ["libcfgdevparam_license"],`, `    default_applicable_licenses: ["libcfgdevparam_license"],
    default_visibility: [":__subpackages__"],`},
}

func TestValidCopiesPass(t *testing.T) {
	bp := readTreeBlueprint(t)
	for _, c := range validCopies {
		t.Run(c.what, func(t *testing.T) {
			if errs := analyseBlueprint(t, editOnce(t, bp, c.old, c.new)); len(errs) > 0 {
				t.Errorf("the analysis refuses what Android 14 and 15 accept: %v", errs)
			}
		})
	}
}

// A fault is reported at its line in the file as written, whatever the analysis blanks out
// before it (the package and license modules, fields of fuzz_config) or keeps.
func TestFaultsAreReportedAtTheirLine(t *testing.T) {
	bp := readTreeBlueprint(t)
	for _, place := range []string{
		`    rtti: false,`,                          // near the top, after the license modules
		`        fuzz_on_haiku_host: false,`,        // inside fuzz_config, after its blanked fields
		`    srcs: ["fuzz/slot_write_fuzzer.cpp"],`, // near the end
	} {
		edited := editOnce(t, bp, place, place+"\n    stl_kind: \"static\",")
		line := strings.Count(edited[:strings.Index(edited, "stl_kind")], "\n") + 1
		errs := analyseBlueprint(t, edited)
		want := fmt.Sprintf("Android.bp:%d:", line)
		if len(errs) != 1 || !strings.Contains(errs[0].Error(), want) || !strings.Contains(errs[0].Error(), "stl_kind") {
			t.Errorf("a misspelt property at line %d: want one error at %s, got %v", line, want, errs)
		}
	}
}

// A blueprint file below the top one is analysed too, as a real build finds it.
func TestBlueprintInSubfolderIsAnalysed(t *testing.T) {
	dir := t.TempDir()
	if err := os.MkdirAll(dir+"/vendor_extra", 0o755); err != nil {
		t.Fatal(err)
	}
	extra := []byte("cc_library {\n    name: \"libextra\",\n    srcs: [\"extra.cpp\"],\n}\n")
	if err := os.WriteFile(dir+"/vendor_extra/Android.bp", extra, 0o644); err != nil {
		t.Fatal(err)
	}
	_, errs := analyse(dir, nil, t.TempDir())
	want := `module source path "vendor_extra/extra.cpp" does not exist`
	if len(errs) == 0 || !strings.Contains(errs[0].Error(), want) {
		t.Fatalf("want an error with %q, got %v", want, errs)
	}
}

func TestTreeFileInPlatformsPlaceIsRefused(t *testing.T) {
	dir := t.TempDir()
	if err := os.MkdirAll(dir+"/soong_check_platform", 0o755); err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(dir+"/soong_check_platform/Android.bp", nil, 0o644); err != nil {
		t.Fatal(err)
	}
	_, errs := analyse(dir, []byte(readTreeBlueprint(t)), t.TempDir())
	if len(errs) != 1 || !strings.Contains(errs[0].Error(), "soong_check_platform/Android.bp: the tree has a file at this path") {
		t.Fatalf("want one error about the clash, got %v", errs)
	}
}

func TestReadBlueprintRefusesWhatItCannotBound(t *testing.T) {
	dir := t.TempDir()
	big := dir + "/big.bp"
	if err := os.WriteFile(big, bytes.Repeat([]byte("/"), maxBlueprintBytes+1), 0o644); err != nil {
		t.Fatal(err)
	}
	fifo := dir + "/fifo.bp"
	if err := syscall.Mkfifo(fifo, 0o644); err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct{ path, message string }{
		{big, "larger than"},
		{dir, "not a regular file"},
		{"/dev/null", "not a regular file"},
		{fifo, "not a regular file"},
		{dir + "/none.bp", "no such file"},
	} {
		if _, err := readBlueprint(c.path); err == nil || !strings.Contains(err.Error(), c.message) {
			t.Errorf("readBlueprint(%s): want an error with %q, got %v", c.path, c.message, err)
		}
	}
}

func TestFactsOfTheLibrary(t *testing.T) {
	ctx, errs := analyse(tree, []byte(readTreeBlueprint(t)), t.TempDir())
	if len(errs) > 0 {
		t.Fatal(errs)
	}
	for _, c := range []struct {
		module string
		want   []string
	}{
		// The shared library compiles nothing itself: it takes its code's static library whole.
		{"libcfgdevparam", []string{
			`(?m)^srcs $`,
			`(?m)^static_libs libcfgdevparam_static$`,
			`(?m)^whole_static_libs libcfgdevparam_static$`,
			`(?m)^version_script src/libcfgdevparam\.map$`,
			`(?m)^soname libcfgdevparam\.so$`,
		}},
		{"libcfgdevparam_static", []string{
			`(?m)^srcs( src/\S+\.cpp)+$`,
			`(?m)^cflags .*-fvisibility=hidden`,
			`(?m)^cppflags .*-std=c\+\+17`,
			`(?m)^includes .*-Iinclude\b`,
		}},
	} {
		var out bytes.Buffer
		if err := facts(ctx, c.module, &out); err != nil {
			t.Fatal(err)
		}
		for _, want := range c.want {
			if !regexp.MustCompile(want).Match(out.Bytes()) {
				t.Errorf("facts of %s lack %s:\n%s", c.module, want, out.String())
			}
		}
	}
	if err := facts(ctx, "devcfg", io.Discard); err == nil {
		t.Error("facts of a binary: want an error (it has no library variant)")
	}
}

func TestWholeArchives(t *testing.T) {
	for _, c := range []struct{ libFlags, want string }{
		{"out/a/libx.a out/b/liblog.so", ""},
		{"-Wl,--whole-archive out/a/libx.a out/a/liby.a -Wl,--no-whole-archive out/c/libz.a", "libx liby"},
		{"out/c/libz.a -Wl,--whole-archive out/a/libx.a -Wl,--no-whole-archive", "libx"},
	} {
		if got := strings.Join(wholeArchives(c.libFlags), " "); got != c.want {
			t.Errorf("wholeArchives(%q) = %q, want %q", c.libFlags, got, c.want)
		}
	}
}

// -modules describes every module that Soong compiles, from Soong's own resolution of globs and
// defaults: the benchmark gets its one source, not the other program of bench/.
func TestModulesAsSoongResolvesThem(t *testing.T) {
	ctx, errs := analyse(tree, []byte(readTreeBlueprint(t)), t.TempDir())
	if len(errs) > 0 {
		t.Fatal(errs)
	}
	var out bytes.Buffer
	if err := describeModules(ctx, &out); err != nil {
		t.Fatal(err)
	}
	for _, want := range []string{
		`(?m)^libcfgdevparam kind shared$`,
		`(?m)^libcfgdevparam version_script src/libcfgdevparam\.map$`,
		`(?m)^libcfgdevparam ldflags -Wl,--as-needed$`,
		`(?m)^libcfgdevparam_test type cc_test$`,
		`(?m)^libcfgdevparam_test src tests/unit/block_codec_test\.cpp$`,
		`(?m)^libcfgdevparam_test libs .*\blibgtest\b`,
		`(?m)^libcfgdevparam_test libs .*\blibcfgdevparam_static\b`,
		`(?m)^libcfgdevparam whole_static_libs libcfgdevparam_static$`,
		`(?m)^libcfgdevparam_static kind static$`,
		`(?m)^libcfgdevparam_static src src/slots/read_dev_params\.cpp$`,
		`(?m)^libcfgdevparam_slot_read_fuzzer type cc_fuzz$`,
		`(?m)^libcfgdevparam_benchmark src bench/devcfg_bench\.cpp$`,
		`(?m)^devcfg libs .*\bliblog libcfgdevparam libjsoncpp\b`,
		`(?m)^devcfg includes .*-Iinclude\b`,
	} {
		if !regexp.MustCompile(want).Match(out.Bytes()) {
			t.Errorf("the modules' description lacks %s:\n%s", want, out.String())
		}
	}
	// The library's code is compiled once, in its static library.
	for _, unwanted := range []string{"libcfgdevparam src ", "libcfgdevparam_test src src/", "bench/crc8_instructions.cpp", "tests/doubles/io_", "libcfgdevparam_headers", "libcfgdevparam_defaults"} {
		if strings.Contains(out.String(), unwanted) {
			t.Errorf("the modules' description names %s:\n%s", unwanted, out.String())
		}
	}
}

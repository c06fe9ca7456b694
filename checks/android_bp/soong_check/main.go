// soong_check runs a tree's Android.bp through Soong's own analysis, offline: the parse, the
// mutators that resolve defaults, variants and dependencies, and the generation of every build
// action, with Soong's cc module types registered. It fails with Soong's messages: unknown
// module types and properties, values of the wrong type, undefined modules, a vendor module
// that is also vendor_available, flags Soong forbids, and source or version-script paths that
// do not exist in the tree.
//
// Usage:
//
//	soong_check [-facts MODULE | -modules] TREE
//
// Every file below TREE (except .git and the build folders) is in Soong's view of the tree, so
// a path that names no file is an error, as in a real build. -facts prints, after a clean
// analysis, what Soong made of a library for a vendor 32-bit ARM device: its sources, its own
// compiler flags, the tree's static libraries it links, its version script and its soname.
// -modules prints what Soong resolved for every module of the tree (modules.go), for a link
// of each one.
//
// Soong's sources are Debian's (Soong of October 2020); its schema is that year's. What Android
// 14 and 15 added since (fuzz_config, test_options and fuzzing_frameworks fields, package,
// license and license_kind modules, the licenses property) is checked by newer_soong.go, to the
// rules both versions share, and blanked out before Soong analyses the rest; visibility.go checks
// every module's visibility rules as both do.
//
// The analysis configures a device with a VNDK, as Android 14 does: that is how Soong of 2020
// makes vendor variants and refuses a vendor module that links a library without one. Android
// 15 has no VNDK and names its vendor variants android_vendor_ARCH... where Android 14 names
// them android_vendor.VER_ARCH...; the variants this program looks up are matched by their
// image and architecture, not by that name.
package main

import (
	"flag"
	"fmt"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strings"
	"syscall"
	"unsafe"

	"android/soong/android"
	"android/soong/cc"
	"android/soong/sh"

	"github.com/google/blueprint"
	"github.com/google/blueprint/proptools"
)

const (
	// The blueprint of the platform's modules, placed beside the tree's own in Soong's view.
	platformBlueprint = "soong_check_platform/Android.bp"

	// An Android.bp larger than this is refused rather than read.
	maxBlueprintBytes = 1 << 20

	// The variants that -facts describes: a vendor module for 32-bit ARM (the test
	// configuration's second architecture), after the vendor image's name and its version.
	vendorArmShared = "_arm_armv7-a-neon_shared"
	vendorArmStatic = "_arm_armv7-a-neon_static"
)

// isVendorVariant tells whether a variant's name is one of the vendor image: android_vendor.VER_...
// (Android 14, and Soong of 2020 with a VNDK) or android_vendor_... (Android 15).
func isVendorVariant(subDir string) bool {
	return strings.HasPrefix(subDir, "android_vendor.") || strings.HasPrefix(subDir, "android_vendor_")
}

// The platform libraries that the tree's modules name, or that Soong's module types add
// (cc_test links libgtest and libgtest_main, cc_benchmark libgoogle-benchmark), as empty
// libraries with a vendor variant. cc.GatherRequiredDepsForTest adds what every module gets:
// libc, libm, libdl, libc++, the crt objects and the fuzzer runtime.
var platformLibraries = []string{"liblog", "libjsoncpp", "libgtest", "libgtest_main", "libgoogle-benchmark"}

// Platform libraries that Android 14 and 15 build for the system image alone (no vendor
// variant), as empty libraries without one: a vendor module that links one is refused as a
// missing variant, as Android refuses it. Any other name that no module defines is undefined
// here; Android would take it if it were one of its libraries with a vendor variant (then add it
// to platformLibraries) and refuse it as a missing variant if it were one without.
var systemOnlyLibraries = []string{"libandroid", "libandroid_runtime", "libcamera2ndk"}

func platformModules() string {
	var b strings.Builder
	for _, name := range platformLibraries {
		fmt.Fprintf(&b, `
cc_library {
    name: %q,
    vendor_available: true,
    host_supported: true,
    nocrt: true,
    system_shared_libs: [],
    stl: "none",
}
`, name)
	}
	for _, name := range systemOnlyLibraries {
		fmt.Fprintf(&b, `
cc_library {
    name: %q,
    nocrt: true,
    system_shared_libs: [],
    stl: "none",
}
`, name)
	}
	return b.String() + cc.GatherRequiredDepsForTest(android.Android)
}

// The files that the modules of cc.GatherRequiredDepsForTest name: the NDK's symbol maps of
// libc, libm and libdl, and the folder of the NDK's prebuilt libc++.
var platformFiles = []string{
	"soong_check_platform/libc.map.txt",
	"soong_check_platform/libm.map.txt",
	"soong_check_platform/libdl.map.txt",
	"prebuilts/ndk/current/sources/cxx-stl/llvm-libc++/libs/libc++_shared.so",
}

// readBlueprint reads an Android.bp: a regular file (never a FIFO or a device, which could
// block) of at most maxBlueprintBytes.
func readBlueprint(path string) ([]byte, error) {
	// Without O_NONBLOCK, opening a FIFO waits for a writer.
	f, err := os.OpenFile(path, os.O_RDONLY|syscall.O_NONBLOCK, 0)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	info, err := f.Stat()
	if err != nil {
		return nil, err
	}
	if !info.Mode().IsRegular() {
		return nil, fmt.Errorf("%s: not a regular file", path)
	}
	data, err := io.ReadAll(io.LimitReader(f, maxBlueprintBytes+1))
	if err != nil {
		return nil, err
	}
	if len(data) > maxBlueprintBytes {
		return nil, fmt.Errorf("%s: larger than %d bytes", path, maxBlueprintBytes)
	}
	return data, nil
}

// isBuildFolder tells whether a folder is one of the build folders at the top of a tree (build*,
// out), which .gitignore keeps out of the sources.
func isBuildFolder(rel string) bool {
	return !strings.ContainsRune(rel, filepath.Separator) && (strings.HasPrefix(rel, "build") || rel == "out")
}

// treeFiles lists every file below tree, relative to it, and the blueprint files below its top
// one (every Android.bp, as a real build finds them). Only the blueprint files and the
// TEST_MAPPING files are read: Soong needs the others only to exist.
func treeFiles(tree string) (map[string][]byte, []string, error) {
	files := map[string][]byte{}
	var blueprints []string
	err := filepath.WalkDir(tree, func(path string, d fs.DirEntry, err error) error {
		if err != nil {
			return err
		}
		rel, err := filepath.Rel(tree, path)
		if err != nil {
			return err
		}
		if d.Name() == ".git" || (d.IsDir() && isBuildFolder(rel)) {
			if d.IsDir() {
				return filepath.SkipDir
			}
			return nil
		}
		if d.IsDir() {
			return nil
		}
		files[rel] = nil
		if d.Name() == "Android.bp" && rel != "Android.bp" {
			blueprints = append(blueprints, rel)
			files[rel], err = readBlueprint(path)
		}
		if d.Name() == "TEST_MAPPING" {
			files[rel], err = readBlueprint(path)
		}
		return err
	})
	if err != nil {
		return nil, nil, err
	}
	return files, blueprints, nil
}

// requireExistingPaths makes a missing source or version-script path an error, as in a real
// build. Soong's test configuration lets every path pass, through a field it does not export.
func requireExistingPaths(config android.Config) error {
	inner := reflect.ValueOf(&config).Elem().Field(0).Elem() // the embedded *config
	field := inner.FieldByName("testAllowNonExistentPaths")
	if !field.IsValid() || field.Kind() != reflect.Bool {
		return fmt.Errorf("this Soong has no testAllowNonExistentPaths switch: missing paths would pass unseen")
	}
	*(*bool)(unsafe.Pointer(field.UnsafeAddr())) = false
	return nil
}

// analyse runs Soong's phases over the tree with bp in place of its top Android.bp, in a build
// folder below buildDir, and returns the context and every error Soong reported, then those of
// the tree's own rules (tree_rules.go).
func analyse(tree string, bp []byte, buildDir string) (*android.TestContext, []error) {
	files, blueprints, err := treeFiles(tree)
	if err != nil {
		return nil, []error{err}
	}
	for _, path := range append([]string{platformBlueprint}, platformFiles...) {
		if _, clash := files[path]; clash {
			return nil, []error{fmt.Errorf("%s: the tree has a file at this path, which soong_check keeps for the platform's modules", path)}
		}
		files[path] = nil
	}
	files["Android.bp"] = bp
	// Android 14 and 15's additions, checked and blanked out for the 2020 Soong (newer_soong.go).
	older, errs := newerSchema(files, append([]string{"Android.bp"}, blueprints...))
	if len(errs) > 0 {
		return nil, errs
	}
	for file, contents := range older {
		files[file] = contents
	}
	files[platformBlueprint] = []byte(platformModules())

	config := android.TestArchConfig(buildDir, nil, "", files)
	config.TestProductVariables.DeviceVndkVersion = proptools.StringPtr("current")
	config.TestProductVariables.Platform_vndk_version = proptools.StringPtr("VER")
	if err := requireExistingPaths(config); err != nil {
		return nil, []error{err}
	}

	ctx := cc.CreateTestContext()
	ctx.RegisterModuleType("cc_benchmark", cc.BenchmarkFactory)
	ctx.RegisterModuleType("sh_binary", sh.ShBinaryFactory)
	ctx.Register(config)

	if _, errs := ctx.ParseFileList(".", append([]string{"Android.bp", platformBlueprint}, blueprints...)); len(errs) > 0 {
		return ctx, errs
	}
	if _, errs := ctx.ResolveDependencies(config); len(errs) > 0 {
		return ctx, explainUndefined(errs)
	}
	if _, errs := ctx.PrepareBuildActions(config); len(errs) > 0 {
		return ctx, errs
	}
	return ctx, treeRuleErrors(files)
}

// explainUndefined adds to Soong's "depends on undefined module" what this check cannot know:
// whether Android has a library of that name.
func explainUndefined(errs []error) []error {
	out := make([]error, len(errs))
	for i, err := range errs {
		out[i] = err
		if strings.Contains(err.Error(), "depends on undefined module") {
			out[i] = fmt.Errorf("%v: no module of the tree, nor a platform library this check stands in for (with a vendor variant: %s; without one: %s); "+
				"if it is one of Android's libraries, Android accepts it with a vendor variant (add it to platformLibraries in checks/android_bp/soong_check/main.go) "+
				"and refuses it as a missing variant without one", err, strings.Join(platformLibraries, ", "), strings.Join(systemOnlyLibraries, ", "))
		}
	}
	return out
}

// treeModules names the modules that the tree's blueprint files define, sorted.
func treeModules(ctx *android.TestContext) []string {
	var names []string
	seen := map[string]bool{}
	ctx.VisitAllModules(func(m blueprint.Module) {
		name := ctx.ModuleName(m)
		if ctx.BlueprintFile(m) != platformBlueprint && !seen[name] {
			seen[name] = true
			names = append(names, name)
		}
	})
	sort.Strings(names)
	return names
}

// facts prints what Soong made of module's vendor 32-bit ARM variant (a library's shared
// variant, or a static library's), one fact a line: "srcs" (the module's own compiled
// sources), "includes" (its -I flags, those of the headers it takes from other modules too),
// "cflags" and "cppflags" (the module's own compiler flags, as Soong passes them after its
// global ones), "libs" (the libraries of its link), "static_libs" (those of them that are the
// tree's own static libraries), "whole_static_libs" (those the link takes whole),
// "version_script" and "soname".
func facts(ctx *android.TestContext, module string, out io.Writer) error {
	var found android.Module
	ctx.VisitAllModules(func(m blueprint.Module) {
		sub := ctx.ModuleSubDir(m)
		if ctx.ModuleName(m) != module || !isVendorVariant(sub) {
			return
		}
		if strings.HasSuffix(sub, vendorArmShared) || strings.HasSuffix(sub, vendorArmStatic) && found == nil {
			found = m.(android.Module)
		}
	})
	if found == nil {
		return fmt.Errorf("module %q has no vendor variant ...%s or ...%s (a vendor library for 32-bit ARM)", module, vendorArmShared, vendorArmStatic)
	}
	var srcs, includes []string
	linkFlags, libFlags := "", ""
	for _, params := range found.BuildParamsForTests() {
		switch params.Rule.String() {
		case "android/soong/cc.cc":
			srcs = append(srcs, params.Input.String())
			includes = includeFlags(params.Args["cFlags"])
		case "android/soong/cc.ld":
			linkFlags, libFlags = params.Args["ldFlags"], params.Args["libFlags"]
		}
	}
	own := map[string]bool{}
	for _, name := range treeModules(ctx) {
		own[name] = true
	}
	var staticLibs []string
	for _, lib := range linkLibraries(libFlags) {
		if own[lib] && strings.Contains(libFlags, "/"+lib+".a") {
			staticLibs = append(staticLibs, lib)
		}
	}
	vars := found.VariablesForTests()
	fmt.Fprintf(out, "srcs %s\n", strings.Join(srcs, " "))
	fmt.Fprintf(out, "includes %s\n", strings.Join(includes, " "))
	fmt.Fprintf(out, "cflags %s\n", vars["cflags"])
	fmt.Fprintf(out, "cppflags %s\n", vars["cppflags"])
	fmt.Fprintf(out, "libs %s\n", strings.Join(linkLibraries(libFlags), " "))
	fmt.Fprintf(out, "static_libs %s\n", strings.Join(staticLibs, " "))
	fmt.Fprintf(out, "whole_static_libs %s\n", strings.Join(wholeArchives(libFlags), " "))
	fmt.Fprintf(out, "version_script %s\n", linkFlagValue(linkFlags, "-Wl,--version-script,"))
	fmt.Fprintf(out, "soname %s\n", linkFlagValue(linkFlags, "-Wl,-soname,"))
	return nil
}

// linkFlagValue returns the value of the first flag with prefix in flags, or "" without one.
func linkFlagValue(flags, prefix string) string {
	for _, flag := range strings.Fields(flags) {
		if strings.HasPrefix(flag, prefix) {
			return strings.TrimPrefix(flag, prefix)
		}
	}
	return ""
}

func main() {
	factsOf := flag.String("facts", "", "after the analysis, print what Soong made of this library")
	modules := flag.Bool("modules", false, "after the analysis, print what Soong resolved for every module (sources, flags, libraries)")
	flag.Usage = func() {
		fmt.Fprintln(os.Stderr, "usage: soong_check [-facts MODULE | -modules] TREE")
		flag.PrintDefaults()
	}
	flag.Parse()
	if flag.NArg() != 1 {
		flag.Usage()
		os.Exit(2)
	}
	os.Exit(run(flag.Arg(0), *factsOf, *modules))
}

func run(tree, factsOf string, modules bool) int {
	bpFile := filepath.Join(tree, "Android.bp")
	bp, err := readBlueprint(bpFile)
	if err != nil {
		fmt.Fprintf(os.Stderr, "soong_check: cannot read the blueprint: %v\n", err)
		return 2
	}
	buildDir, err := os.MkdirTemp("", "soong_check.")
	if err != nil {
		fmt.Fprintf(os.Stderr, "soong_check: cannot make a build folder: %v\n", err)
		return 2
	}
	defer os.RemoveAll(buildDir)

	ctx, errs := analyse(tree, bp, buildDir)
	if len(errs) > 0 {
		fmt.Fprintf(os.Stderr, "soong_check: Soong rejects the Android.bp files of %s:\n", tree)
		for _, e := range errs {
			fmt.Fprintf(os.Stderr, "  %v\n", e)
		}
		return 1
	}
	if modules {
		if err := describeModules(ctx, os.Stdout); err != nil {
			fmt.Fprintf(os.Stderr, "soong_check: %v\n", err)
			return 1
		}
		return 0
	}
	if factsOf != "" {
		if err := facts(ctx, factsOf, os.Stdout); err != nil {
			fmt.Fprintf(os.Stderr, "soong_check: %v\n", err)
			return 1
		}
		return 0
	}
	fmt.Printf("%s: Soong's analysis passed for %s\n", bpFile, strings.Join(treeModules(ctx), ", "))
	return 0
}

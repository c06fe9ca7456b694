package main

// What Soong itself resolved for each module of the tree, for checks/android_bp/check-android-bp to
// compile and link every module: the sources after globs and defaults, the include paths and
// the module's own flags, and the libraries of the link, in Soong's order.

import (
	"fmt"
	"io"
	"path"
	"reflect"
	"strings"

	"android/soong/android"
	"android/soong/cc"

	"github.com/google/blueprint"
)

// linkKind is what Soong's link of a module makes, from its variant: a shared library, a
// static library (an archive, no link) or an executable.
func linkKind(subDir string) string {
	switch {
	case strings.HasSuffix(subDir, "_shared"):
		return "shared"
	case strings.HasSuffix(subDir, "_static"):
		return "static"
	default:
		return "executable"
	}
}

// deviceVariant picks the variant of a tree module that a vendor 32-bit ARM device builds:
// the vendor arm variant, or, for module types Soong builds for the first architecture only
// (binaries, fuzzers), the vendor arm64 one (the test configuration's first architecture;
// the sources and flags are the same). A library's shared variant wins over its static one.
func deviceVariant(ctx *android.TestContext, name string) android.Module {
	var best android.Module
	bestScore := 0
	ctx.VisitAllModules(func(m blueprint.Module) {
		am, ok := m.(android.Module)
		sub := ctx.ModuleSubDir(m)
		if !ok || ctx.ModuleName(m) != name || !isVendorVariant(sub) {
			return
		}
		if _, isCC := m.(*cc.Module); !isCC {
			return
		}
		score := 1
		if strings.Contains(sub, "_arm_") {
			score += 2
		}
		if linkKind(sub) == "shared" {
			score++
		}
		if score > bestScore {
			best, bestScore = am, score
		}
	})
	return best
}

// libraryName turns a library path of Soong's link into the module's name (liblog.so, libgtest.a,
// libclang_rt.fuzzer-aarch64-android.a).
func libraryName(file string) string {
	base := path.Base(file)
	for _, ext := range []string{".so", ".a"} {
		if strings.HasSuffix(base, ext) {
			return strings.TrimSuffix(base, ext)
		}
	}
	return ""
}

// linkLibraries names the libraries of a link rule's library flags, in their order.
func linkLibraries(libFlags string) []string {
	var libs []string
	for _, word := range strings.Fields(libFlags) {
		if lib := libraryName(word); lib != "" {
			libs = append(libs, lib)
		}
	}
	return libs
}

// wholeArchives names the libraries of a link rule's library flags that the link takes whole
// (between -Wl,--whole-archive and -Wl,--no-whole-archive), in their order.
func wholeArchives(libFlags string) []string {
	var libs []string
	whole := false
	for _, word := range strings.Fields(libFlags) {
		switch word {
		case "-Wl,--whole-archive":
			whole = true
		case "-Wl,--no-whole-archive":
			whole = false
		default:
			if lib := libraryName(word); whole && lib != "" {
				libs = append(libs, lib)
			}
		}
	}
	return libs
}

// describeModules prints, for every module of the tree that Soong compiles or links (defaults,
// package and license modules have nothing to build), one fact a line, each line starting with the
// module's name:
//
//	NAME type MODULE_TYPE              (cc_library_shared, cc_test, cc_fuzz, ...)
//	NAME kind shared|static|executable
//	NAME src FILE                      (each compiled source, in Soong's order)
//	NAME includes -IDIR...             (the module's include paths, its dependencies' exports too)
//	NAME cflags FLAGS / cppflags FLAGS / conlyflags FLAGS   (the module's own)
//	NAME ldflags FLAGS                 (the module's own link flags, its defaults' too)
//	NAME libs NAME...                  (the libraries of the link, static and shared)
//	NAME whole_static_libs NAME...     (those of them the link takes whole)
//	NAME version_script FILE           (when it has one)
func describeModules(ctx *android.TestContext, out io.Writer) error {
	for _, name := range treeModules(ctx) {
		m := deviceVariant(ctx, name)
		if m == nil {
			continue
		}
		var srcs, includes, libs, whole []string
		versionScript := ""
		compiled, linked := false, false
		for _, params := range m.BuildParamsForTests() {
			switch params.Rule.String() {
			case "android/soong/cc.cc":
				srcs = append(srcs, params.Input.String())
				if !compiled {
					includes = includeFlags(params.Args["cFlags"])
				}
				compiled = true
			case "android/soong/cc.ld":
				linked = true
				libs = linkLibraries(params.Args["libFlags"])
				whole = wholeArchives(params.Args["libFlags"])
				versionScript = linkFlagValue(params.Args["ldFlags"], "-Wl,--version-script,")
			}
		}
		if !compiled && !linked {
			continue
		}
		vars := m.VariablesForTests()
		fmt.Fprintf(out, "%s type %s\n", name, ctx.ModuleType(m))
		fmt.Fprintf(out, "%s kind %s\n", name, linkKind(ctx.ModuleSubDir(m)))
		for _, src := range srcs {
			fmt.Fprintf(out, "%s src %s\n", name, src)
		}
		fmt.Fprintf(out, "%s includes %s\n", name, strings.Join(includes, " "))
		for _, v := range []string{"cflags", "cppflags", "conlyflags"} {
			fmt.Fprintf(out, "%s %s %s\n", name, v, strings.Join(strings.Fields(vars[v]), " "))
		}
		fmt.Fprintf(out, "%s ldflags %s\n", name, strings.Join(ownLdflags(m), " "))
		fmt.Fprintf(out, "%s libs %s\n", name, strings.Join(libs, " "))
		fmt.Fprintf(out, "%s whole_static_libs %s\n", name, strings.Join(whole, " "))
		if versionScript != "" {
			fmt.Fprintf(out, "%s version_script %s\n", name, versionScript)
		}
	}
	return nil
}

// includeFlags picks the include paths (-IDIR) of a compile rule's flags, in their order.
func includeFlags(cFlags string) []string {
	var includes []string
	for _, flag := range strings.Fields(cFlags) {
		if strings.HasPrefix(flag, "-I") {
			includes = append(includes, flag)
		}
	}
	return includes
}

// ownLdflags is the ldflags property of a module after its defaults were merged: the field
// Ldflags of the linker's properties.
func ownLdflags(m android.Module) []string {
	var flags []string
	for _, props := range m.GetProperties() {
		v := reflect.ValueOf(props)
		if v.Kind() != reflect.Ptr || v.Elem().Kind() != reflect.Struct {
			continue
		}
		if f := v.Elem().FieldByName("Ldflags"); f.IsValid() && f.Kind() == reflect.Slice && f.Type().Elem().Kind() == reflect.String {
			flags = append(flags, f.Interface().([]string)...)
		}
	}
	return flags
}

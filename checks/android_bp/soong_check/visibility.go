package main

// The visibility rules of every module, checked as Android 14 and 15 check them (their
// android/visibility.go); the 2020 Soong this program runs has the same checks but for
// //visibility:any_partition, and its test context does not register them. Two steps, as Soong
// takes them:
//   - each list as written (visibility of any module, defaults_visibility of a defaults module,
//     default_visibility of the package): not empty; every rule //PACKAGE, //PACKAGE:SCOPE or
//     :SCOPE; //visibility:public and //visibility:private alone in their list (besides
//     //visibility:override); //visibility:override first; //visibility:any_partition beside any
//     other rule; no //visibility:legacy_public, no other //visibility: name;
//   - the list a module ends with, its defaults' visibility before its own: SCOPE __pkg__ or
//     __subpackages__, and //visibility:private with no other rule (//visibility:override drops
//     the rules before it).
// Soong also refuses, outside vendor/, rules that name a package inside it: the tree sits in a
// vendor folder (docs/android.md), where that rule does not apply.

import (
	"fmt"
	"regexp"
	"strings"

	"github.com/google/blueprint/parser"
	"text/scanner"
)

// Soong's pattern of a rule: //PACKAGE, :NAME or both.
var visibilityRule = regexp.MustCompile(`^(?://([^/:]+(?:/[^/:]+)*))?(?::([^/:]+))?$`)

// The names of //visibility:NAME, by what the first step makes of them.
const (
	visibilityAlone    = iota // public, private: the only rule of a list
	visibilityOverride        // override: first in a list, drops the rules before it
	visibilityBeside          // any_partition: beside any other rule
	visibilityRefused         // legacy_public: Soong keeps it for itself
)

var visibilityNames = map[string]int{
	"public":        visibilityAlone,
	"private":       visibilityAlone,
	"override":      visibilityOverride,
	"any_partition": visibilityBeside,
	"legacy_public": visibilityRefused,
}

const visibilityScopes = `where <scope> is one of "__pkg__", "__subpackages__"`

// A visibility list as a module writes it.
type visibilityList struct {
	property string
	pos      scanner.Position // of the property's colon, where Soong reports it
	rules    []string
}

// A module of the tree, for its visibility.
type visibilityModule struct {
	label, typ string
	pos        scanner.Position
	defaults   []string
	lists      map[string]*visibilityList // by property
}

// visibilityErrors checks the visibility lists of the parsed blueprints (each with its file's
// path) in both steps.
func visibilityErrors(parsed map[string]*parser.File) []error {
	modules := map[string]*visibilityModule{}
	var order []*visibilityModule
	for _, file := range sortedKeys(parsed) {
		for _, def := range parsed[file].Defs {
			m, ok := def.(*parser.Module)
			if !ok {
				continue
			}
			vm := &visibilityModule{typ: m.Type, pos: m.TypePos, lists: map[string]*visibilityList{},
				defaults: stringListProperty(m, "defaults")}
			name := stringProperty(m, "name")
			vm.label = name
			if m.Type == "package" {
				vm.label = "//" + strings.TrimSuffix(strings.TrimSuffix(file, "Android.bp"), "/")
			}
			for _, p := range m.Properties {
				if p.Name == "visibility" || p.Name == "default_visibility" || p.Name == "defaults_visibility" {
					vm.lists[p.Name] = &visibilityList{p.Name, p.ColonPos, stringList(p.Value)}
				}
			}
			order = append(order, vm)
			if name != "" {
				modules[name] = vm
			}
		}
	}
	var errs []error
	for _, m := range order {
		for _, property := range sortedKeys(m.lists) {
			errs = append(errs, checkWrittenRules(m, m.lists[property])...)
		}
		errs = append(errs, checkEffectiveRules(m, modules)...)
	}
	return errs
}

func visibilityError(m *visibilityModule, pos scanner.Position, property, format string, args ...interface{}) error {
	return fmt.Errorf("%s: module %q: %s: %s", pos, m.label, property, fmt.Sprintf(format, args...))
}

// splitVisibilityRule returns a rule's package and name (a rule without a package names the
// module's own, one without a name __pkg__), or false when it is no rule.
func splitVisibilityRule(rule string) (pkg, name string, ok bool) {
	match := visibilityRule.FindStringSubmatch(rule)
	if rule == "" || match == nil {
		return "", "", false
	}
	pkg, name = match[1], match[2]
	if name == "" {
		name = "__pkg__"
	}
	return pkg, name, true
}

// checkWrittenRules: the first step, on one list as written.
func checkWrittenRules(m *visibilityModule, l *visibilityList) []error {
	if len(l.rules) == 0 {
		return []error{visibilityError(m, l.pos, l.property, "must contain at least one visibility rule")}
	}
	var errs []error
	count := len(l.rules)
	for i, rule := range l.rules {
		pkg, name, ok := splitVisibilityRule(rule)
		if !ok {
			errs = append(errs, visibilityError(m, l.pos, l.property, "invalid visibility pattern %q must match //<package>:<scope>, //<package> or :<scope> %s", rule, visibilityScopes))
			continue
		}
		if pkg != "visibility" {
			continue
		}
		kind, known := visibilityNames[name]
		switch {
		case !known:
			errs = append(errs, visibilityError(m, l.pos, l.property, "unrecognized visibility rule %q (Android 14 and 15 know //visibility:public, private, override and any_partition)", rule))
		case kind == visibilityRefused:
			errs = append(errs, visibilityError(m, l.pos, l.property, "%s must not be used", rule))
		case kind == visibilityOverride:
			count--
			if i != 0 {
				errs = append(errs, visibilityError(m, l.pos, l.property, "%q may only be used at the start of the visibility rules", rule))
			}
		case kind == visibilityAlone && count != 1:
			errs = append(errs, visibilityError(m, l.pos, l.property, "cannot mix %q with any other visibility rules", rule))
		}
	}
	return errs
}

// checkEffectiveRules: the second step, on the list that gives the module its visibility: a
// defaults module's defaults_visibility, the package's default_visibility, any other module's
// visibility after its defaults' (Soong prepends each defaults module's list in the order it
// walks them, so the last one walked comes first).
func checkEffectiveRules(m *visibilityModule, modules map[string]*visibilityModule) []error {
	property := "visibility"
	switch {
	case m.typ == "package":
		property = "default_visibility"
	case strings.HasSuffix(m.typ, "_defaults"):
		property = "defaults_visibility"
	}
	var rules []string
	if own := m.lists[property]; own != nil {
		rules = own.rules
	}
	if property == "visibility" {
		seen := map[string]bool{}
		var walk func(names []string)
		walk = func(names []string) {
			for _, name := range names {
				d := modules[name]
				if d == nil || seen[name] {
					continue
				}
				seen[name] = true
				if l := d.lists["visibility"]; l != nil {
					rules = append(append([]string(nil), l.rules...), rules...)
				}
				walk(d.defaults)
			}
		}
		walk(m.defaults)
	}
	pos := m.pos
	if own := m.lists[property]; own != nil {
		pos = own.pos
	}
	var errs []error
	private, other := false, false
	for _, rule := range rules {
		pkg, name, ok := splitVisibilityRule(rule)
		switch {
		case !ok:
		case pkg == "visibility" && name == "override":
			private, other = false, false
		case pkg == "visibility" && name == "private":
			private = true
		case pkg == "visibility":
			other = true
		case name == "__pkg__" || name == "__subpackages__":
			other = true
		default:
			errs = append(errs, visibilityError(m, pos, property, "invalid visibility pattern %q. Must match //<package>:<scope>, //<package> or :<scope> %s", rule, visibilityScopes))
		}
	}
	if private && other {
		errs = append(errs, visibilityError(m, pos, property, `cannot mix "//visibility:private" with any other visibility rules`))
	}
	return errs
}

#!/usr/bin/env node
// Writes src/strength/zxcvbn_data.cpp from an installed copy of the npm package
// zxcvbn@4.4.2: its six frequency lists (as word -> rank tables), its four keyboard
// adjacency graphs, and JavaScript's lower-casing of every non-ASCII code point as
// this node build performs it. Usage (see README.md beside this file):
//   node tools/zxcvbn/generate.js <path to node_modules/zxcvbn> > src/strength/zxcvbn_data.cpp
'use strict';

const path = require('path');

function fail(message) {
  process.stderr.write(`generate.js: ${message}\n`);
  process.exit(1);
}

const pkgDir = process.argv[2];
if (!pkgDir) fail('usage: generate.js <path to node_modules/zxcvbn>');
const pkg = require(path.resolve(pkgDir, 'package.json'));
if (pkg.name !== 'zxcvbn' || pkg.version !== '4.4.2') {
  fail(`expected zxcvbn 4.4.2, found ${pkg.name} ${pkg.version}`);
}
const frequencyLists = require(path.resolve(pkgDir, 'lib/frequency_lists.js'));
const adjacencyGraphs = require(path.resolve(pkgDir, 'lib/adjacency_graphs.js'));

const expectedLists = ['passwords', 'english_wikipedia', 'female_names', 'surnames', 'us_tv_and_film', 'male_names'];
const expectedGraphs = ['qwerty', 'dvorak', 'keypad', 'mac_keypad'];
if (JSON.stringify(Object.keys(frequencyLists)) !== JSON.stringify(expectedLists)) fail('unexpected frequency lists');
if (JSON.stringify(Object.keys(adjacencyGraphs)) !== JSON.stringify(expectedGraphs)) fail('unexpected adjacency graphs');

// Compares two strings by UTF-16 code unit, the order the C++ lookups binary-search in.
function byCodeUnit(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function cString(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.charCodeAt(0);
    if (c < 0x20 || c > 0x7e) fail(`non-printable or non-ASCII text ${JSON.stringify(s)}`);
    out += ch === '"' || ch === '\\' || ch === '?' ? '\\' + ch : ch;
  }
  return out + '"';
}

function charLiteral(c) {
  return `'${c === "'" || c === '\\' ? '\\' + c : c}'`;
}

function numbers(values, perLine) {
  const lines = [];
  for (let k = 0; k < values.length; k += perLine) {
    lines.push('    ' + values.slice(k, k + perLine).join(', ') + ',');
  }
  return lines.join('\n');
}

const out = [];
const emit = (s) => out.push(s);

emit('// GENERATED FILE, do not edit: regenerate with tools/zxcvbn/generate.js (see tools/zxcvbn/README.md).');
emit(`// Frequency lists and adjacency graphs come from the npm package zxcvbn@${pkg.version},`);
emit('// Copyright (c) 2012-2016 Dan Wheeler and Dropbox, Inc., under the MIT licence reproduced in');
emit('// tools/zxcvbn/LICENSE-zxcvbn.txt. The lower-case table is String.prototype.toLowerCase of');
emit(`// node ${process.version} (Unicode ${process.versions.unicode}) applied to each code point alone.`);
emit('#include "zxcvbn_data.hpp"');
emit('');
emit('namespace tarnwell::strength::data {');
emit('namespace {');
emit('');

// A ranked dictionary maps each word to its 1-based position in its list; a word listed
// twice keeps its last position, as the reference's table construction does.
const dictNames = [];
for (const name of expectedLists) {
  const ranks = new Map();
  frequencyLists[name].forEach((word, index) => ranks.set(word, index + 1));
  const words = [...ranks.keys()].sort(byCodeUnit);
  if (words.some((w) => w.length === 0)) fail(`empty word in ${name}`);
  const maxRank = Math.max(...ranks.values());
  if (maxRank > 0xffff) fail(`rank overflow in ${name}`);
  const offsets = [0];
  let total = 0;
  for (const w of words) {
    total += w.length;
    offsets.push(total);
  }
  emit(`constexpr char k_${name}_words[] =`);
  let line = '';
  for (const w of words) {
    line += w;
    if (line.length >= 96) {
      emit('    ' + cString(line));
      line = '';
    }
  }
  if (line.length > 0) emit('    ' + cString(line));
  emit('    ;');
  emit(`constexpr std::uint32_t k_${name}_offsets[] = {`);
  emit(numbers(offsets, 12));
  emit('};');
  emit(`constexpr std::uint16_t k_${name}_ranks[] = {`);
  emit(numbers(words.map((w) => ranks.get(w)), 14));
  emit('};');
  emit('');
  dictNames.push(name);
}

for (const name of expectedGraphs) {
  const graph = adjacencyGraphs[name];
  const keys = Object.keys(graph).sort(byCodeUnit);
  const slots = graph[keys[0]].length;
  if (slots > 8) fail(`too many neighbours in ${name}`);
  emit(`constexpr GraphKey k_${name}_keys[] = {`);
  for (const key of keys) {
    if (key.length !== 1 || key.charCodeAt(0) >= 0x80) fail(`unexpected key ${key} in ${name}`);
    const neighbours = graph[key];
    if (neighbours.length !== slots) fail(`irregular neighbour count in ${name}`);
    const cells = neighbours.map((n) => {
      if (n === null) return '{}';
      if (n.length < 1 || n.length > 2) fail(`unexpected neighbour ${n} in ${name}`);
      return '{' + [...n].map((c) => charLiteral(c)).join(', ') + '}';
    });
    emit(`    {${charLiteral(key)}, {{${cells.join(', ')}}}},`);
  }
  emit('};');
  emit(`constexpr Graph k_${name}_graph = {"${name}", ${name === 'qwerty' || name === 'dvorak'}, ${slots}, k_${name}_keys};`);
  emit('');
}

// JavaScript's Math.pow is not correctly rounded, and for about one input in twelve it
// differs from the C library's pow in the last bit. The estimator only ever raises four
// fixed bases to whole powers, so their powers are recorded here as this node computes
// them, up to the first power that overflows.
function averageDegree(graph) {
  let sum = 0;
  for (const key of Object.keys(graph)) sum += graph[key].filter((n) => n).length;
  return sum / Object.keys(graph).length;
}

function doubleLiteral(v) {
  const text = String(v);
  return /[.e]/.test(text) ? text : text + '.0';
}

const powerTables = [
  ['ten', 10],
  ['ten_thousand', 10000],
  ['keyboard_degree', averageDegree(adjacencyGraphs.qwerty)],
  ['keypad_degree', averageDegree(adjacencyGraphs.keypad)],
];
for (const [name, base] of powerTables) {
  const values = [];
  for (let e = 0; Number.isFinite(Math.pow(base, e)); e++) values.push(doubleLiteral(Math.pow(base, e)));
  emit(`// Math.pow(${base}, e) for e = 0, 1, ...`);
  emit(`constexpr double k_powers_of_${name}_table[] = {`);
  emit(numbers(values, 4));
  emit('};');
  emit('');
}

// Lower-casing, code point by code point, wherever the result is not the input itself.
const lower = [];
for (let cp = 0x80; cp <= 0x10ffff; cp++) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  const s = String.fromCodePoint(cp);
  const l = s.toLowerCase();
  if (l === s) continue;
  // The matchers index the lower-cased text with the original's positions; a shorter
  // lower case would need more than that, and Unicode has none.
  if (l.length > 3 || l.length < s.length) fail(`unexpected lower-case length for U+${cp.toString(16)}`);
  const units = [];
  for (let k = 0; k < l.length; k++) units.push('0x' + l.charCodeAt(k).toString(16));
  lower.push(`    {0x${cp.toString(16)}, ${l.length}, {${units.join(', ')}}},`);
}
emit('constexpr LowerCase k_lower_case_table[] = {');
emit(lower.join('\n'));
emit('};');
emit('');
emit('}  // namespace');
emit('');
emit('constexpr std::array<Dictionary, k_dictionary_count> k_dictionaries = {{');
for (const name of dictNames) {
  emit(`    {"${name}", {k_${name}_words, sizeof k_${name}_words - 1}, k_${name}_offsets, k_${name}_ranks},`);
}
emit('}};');
emit('');
emit('constexpr std::array<const Graph*, k_graph_count> k_graphs = {');
emit('    ' + expectedGraphs.map((n) => `&k_${n}_graph`).join(', ') + ',');
emit('};');
emit('');
emit('constexpr std::span<const LowerCase> k_lower_case = k_lower_case_table;');
for (const [name] of powerTables) {
  emit(`constexpr std::span<const double> k_powers_of_${name} = k_powers_of_${name}_table;`);
}
emit('');
emit('}  // namespace tarnwell::strength::data');
process.stdout.write(out.join('\n') + '\n');

// Scores each corpus line (hex-encoded UTF-8) with the reference package and prints
// "<score> <guesses>" per line, after a first line with the year the package measures
// recent years from (the local calendar year, as the C++ side must use too).
// Usage: node reference_scores.js <path to node_modules/zxcvbn> <corpus file>
'use strict';

const fs = require('fs');
const path = require('path');

const [pkgDir, corpusFile] = process.argv.slice(2);
const pkg = require(path.resolve(pkgDir, 'package.json'));
if (pkg.version !== '4.4.2') {
  process.stderr.write(`reference_scores.js: expected zxcvbn 4.4.2, found ${pkg.version}\n`);
  process.exit(1);
}
const zxcvbn = require(path.resolve(pkgDir));

const year = new Date().getFullYear();
const out = [String(year)];
for (const line of fs.readFileSync(corpusFile, 'utf8').split('\n')) {
  if (line === '') continue;
  const password = line === '-' ? '' : Buffer.from(line, 'hex').toString('utf8');
  const result = zxcvbn(password);
  out.push(`${result.score} ${result.guesses}`);
}
if (new Date().getFullYear() !== year) {
  process.stderr.write('reference_scores.js: the year changed while scoring; run again\n');
  process.exit(1);
}
fs.writeSync(1, out.join('\n') + '\n');

import js from '@eslint/js';
import globals from 'globals';

const markupSinks = ['innerHTML', 'outerHTML', 'insertAdjacentHTML'];
const nodeScripts = ['ui/build.js', 'ui/tools/**'];

export default [
  { ignores: ['build/'] },
  js.configs.recommended,
  {
    rules: {
      eqeqeq: 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/**/*.js'],
    ignores: nodeScripts,
    languageOptions: { globals: { ...globals.browser, BUILD_SETTINGS: 'readonly' } },
    rules: {
      'no-restricted-properties': [
        'error',
        ...markupSinks.map((property) => ({ property, message: 'Markup goes through lit-html templates.' })),
      ],
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['lit-html/directives/unsafe-*'], message: 'Texts never become markup.' }] },
      ],
    },
  },
  {
    files: ['ui/shared/**/*.js'],
    rules: {
      'no-restricted-globals': ['error', 'window', 'document', 'localStorage'],
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/core/*', 'lit-html'], message: 'Shared rules do no I/O and draw nothing.' }] },
      ],
    },
  },
  {
    // Tests also hold functions that run inside the window.
    files: ['**/*.js', '**/*.mjs'],
    ignores: ['ui/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  { files: ['ui/core/bridge.js'], languageOptions: { globals: { tavrinShell: 'readonly' } } },
  { files: nodeScripts, languageOptions: { globals: globals.node } },
];

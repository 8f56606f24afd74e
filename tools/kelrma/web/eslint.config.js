// Lint of the editor's page scripts (npx eslint, run by the test
// `web.eslint`); three.js's copies in vendor/ are not ours.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'page/vendor/'] },
  js.configs.recommended,
  {
    files: ['page/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: {
      'no-unused-vars': ['error', { args: 'none' }],
      'prefer-const': 'error',
      'no-var': 'error',
      eqeqeq: ['error', 'always'],
      'no-shadow': 'error',
    },
  },
  {
    files: ['*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.node },
  },
];

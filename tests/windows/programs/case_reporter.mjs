// A node:test reporter that writes each test's start and end as GoogleTest writes them, so that
// one reading of the output (tests/windows/cases.sh) tells ctest every case's verdict, and a
// skipped case's reason, for the node tests and the GoogleTest programs alike. A subtest's name
// is its parents' and its own, joined by " > ".
import { inspect } from 'node:util';

export default async function* caseReporter(source) {
  const path = [];
  const nameOf = (data) => [...path.slice(0, data.nesting), data.name].join(' > ');
  const took = (data) => `(${Math.round(data.details?.duration_ms ?? 0)} ms)`;
  for await (const { type, data } of source) {
    switch (type) {
      case 'test:start':
        path.length = data.nesting;
        path.push(data.name);
        yield `[ RUN      ] ${nameOf(data)}\n`;
        break;
      case 'test:pass':
        if (data.skip !== undefined && data.skip !== false) {
          const reason = typeof data.skip === 'string' ? data.skip : '';
          yield `${nameOf(data)}: Skipped\n${reason}\n[  SKIPPED ] ${nameOf(data)} ${took(data)}\n`;
        } else {
          yield `[       OK ] ${nameOf(data)} ${took(data)}\n`;
        }
        break;
      case 'test:fail':
        yield `${inspect(data.details?.error, { depth: 4 })}\n[  FAILED  ] ${nameOf(data)} ${took(data)}\n`;
        break;
      case 'test:diagnostic':
        yield `# ${data.message}\n`;
        break;
      default:
        break;
    }
  }
}

#pragma once

// The organisation and application names the program sets, so that settings, data and cache
// locations resolve as they do for the program. Call first in initTestCase or init.
void useProgramIdentity();

// SPDX-License-Identifier: MIT
#ifndef CRPENDINGREPORTS_H
#define CRPENDINGREPORTS_H

#include "jxcrashrpt_export.h"

// Reports of earlier crashes that have not reached the collection service:
// a send that failed, or a report kept without asking the user. The ones
// the user agreed to go by themselves after installation; the others wait
// for the host. Call these on the main thread.

// The number of pending reports; awaitingAgreement, when not null, receives
// how many of them wait for the user's agreement.
JXCRASHRPT_EXPORT int crGetPendingReportCount(int *awaitingAgreement);

// The user agreed: every pending report is sent now, in the background, to
// the installation's upload address (after installation, when called
// before). Returns the number of reports to be sent.
JXCRASHRPT_EXPORT int crSendPendingReports();

// Removes the reports that wait for agreement, and with alsoAgreed the
// others too. Returns the number removed.
JXCRASHRPT_EXPORT int crDiscardPendingReports(bool alsoAgreed);

#endif

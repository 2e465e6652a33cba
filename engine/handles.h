// What the engine's opaque handles hold.
#ifndef PATTLIK_ENGINE_HANDLES_H
#define PATTLIK_ENGINE_HANDLES_H

#include "../eval/prepared.h"
#include "../eval/prior.h"

struct pattlik_data {
    pattlik::PreparedData prepared;
};

struct pattlik_prior {
    int p = 0;
    pattlik::PriorValues values;
};

#endif

// The evaluator the exports score draws with.
#ifndef PATTLIK_EVAL_EVALUATOR_H
#define PATTLIK_EVAL_EVALUATOR_H

#include "plain.h"

namespace pattlik {

using Evaluator = PlainEvaluator;

}  // namespace pattlik

#endif

/* asynParamType.h - types of the parameters of an asynPortDriver. */
#ifndef INCasynParamTypeH
#define INCasynParamTypeH

/* Tags a parameter with the one kind of value it holds, so that the port driver's typed setters
   and getters can refuse an index of another type. */
typedef enum {
    asynParamNotDefined     = 0,
    asynParamInt32          = 1,
    asynParamUInt32Digital  = 2,
    asynParamFloat64        = 3,
    asynParamOctet          = 4,
    asynParamInt8Array      = 5,
    asynParamInt16Array     = 6,
    asynParamInt32Array     = 7,
    asynParamFloat32Array   = 8,
    asynParamFloat64Array   = 9,
    asynParamGenericPointer = 10
} asynParamType;

#endif /* INCasynParamTypeH */
